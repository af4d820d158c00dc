#pragma once

// The composition root: enters every command module, tool and object
// feature of the program into the registry's catalog. The hub calls it when
// it is made, before any registry starts; calling it again changes nothing.
void lcInstallExtensionCatalog();
