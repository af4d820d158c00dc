#!/usr/bin/env python3
"""Reads every #include "..." line under src/ and fails on any include that
reaches from a lower layer into a higher one, naming the file and line.

Layers, bottom to top (a file may include its own layer and those below):
  0 kernels      common, spatial, and the headless kernels in the
                 sub-folders of objects/*/objectfeatures
  1 framework    framework
  2 document     objects/mesh, objects/referencemesh, scene, sketch (the
                 sketch network is part of the scene: the scene owns and
                 writes it, its lines are property sets, and its brush and
                 network query the scene's surfaces and view)
  3 features     objects/*/objectfeatures (the feature classes), tools
  4 application  app
  5 window       ui, and the program's entry function app/main.cpp

Some files of src/ui sit lower than the window (see UI_LAYERS): the form
loader, the custom widgets and the OpenGL helpers belong to the framework,
which binds and hands them out; the camera is a scene object and belongs to
the document.

Usage: check_layers.py <src folder> [--list]
  --list  prints the count of upward includes even when there are none
"""
import os
import re
import sys

LAYER_NAMES = ["kernels", "framework", "document", "features and tools", "application", "window"]

# Files of src/ui below the window layer, by path without extension.
UI_LAYERS = {
    "ui/LcUiLoader": 1,
    "ui/LcShader": 1,
    "ui/LcTexture": 1,
    "ui/LcBitmapFont": 1,
    "ui/LcShortcut": 1,
    "ui/widgets/LcColorButton": 1,
    "ui/widgets/LcDoubleSpinBox": 1,
    "ui/widgets/LcDropPanel": 1,
    "ui/widgets/LcFalloffControl": 1,
    "ui/widgets/LcObjectTreeWidgetItem": 1,
    "ui/widgets/LcSceneViewTreeWidget": 1,
    "ui/widgets/LcVBoxLayout": 1,
    "ui/widgets/LcVector3DControl": 1,
    "ui/LcCamera": 2,
    "ui/LcCameraMath": 2,
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(rel):
    """Layer index of a path relative to src/, or None for files outside the layers."""
    parts = rel.split("/")
    top = parts[0]
    if rel == "app/main.cpp":
        return 5
    if top in ("common", "spatial"):
        return 0
    if top == "sketch":
        return 2
    if top == "framework":
        return 1
    if top == "objects" and len(parts) >= 3:
        if parts[2] == "objectfeatures":
            # Files directly in objectfeatures/ are feature classes; the
            # sub-folders hold the headless kernels.
            return 3 if len(parts) == 4 else 0
        return 2
    if top == "scene":
        return 2
    if top == "tools":
        return 3
    if top == "app":
        return 4
    if top == "ui":
        return UI_LAYERS.get(os.path.splitext(rel)[0], 5)
    return None


def resolve(src, including_rel, target):
    """The included file relative to src/: tried beside the including file first, then from src/."""
    here = os.path.dirname(including_rel)
    beside = os.path.normpath(os.path.join(here, target))
    if os.path.isfile(os.path.join(src, beside)):
        return beside
    if os.path.isfile(os.path.join(src, target)):
        return os.path.normpath(target)
    return None


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    src = os.path.abspath(argv[1])
    listing = "--list" in argv[2:]
    problems = []
    scanned = 0
    for root, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".cpp", ".cc", ".inl")):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            own = layer_of(rel)
            if own is None:
                continue
            scanned += 1
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = resolve(src, rel, m.group(1))
                    if target is None:
                        continue
                    theirs = layer_of(target)
                    if theirs is not None and theirs > own:
                        problems.append("%s:%d: %s (%s) includes %s (%s)" % (
                            rel, number, rel, LAYER_NAMES[own], target, LAYER_NAMES[theirs]))
    if scanned == 0:
        print("no sources found under %s" % src)
        return 2
    for p in problems:
        print(p)
    if problems or listing:
        print("%d upward include(s) in %d files scanned" % (len(problems), scanned))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
