#pragma once

#include <QObject>
#include <QString>

class LcConnection;
class LcInterfaceServices;
class LcPreferences;
class LcScene;
namespace tinyxml2 {
class XMLElement;
}  // namespace tinyxml2

// Base of the scene file's element readers: each reads the elements of one
// tag and creates the objects they describe.
class LcSceneElementReader : public QObject
{
    Q_OBJECT
public:
    explicit LcSceneElementReader(LcConnection* connection, QObject* parent = nullptr);
    ~LcSceneElementReader() override;

    LcConnection* connection = nullptr;
    LcScene* scene = nullptr;
    LcInterfaceServices* interface = nullptr;
    LcPreferences* preferences = nullptr;
    QString elementTag = QStringLiteral("none");

    // Reads one element; true when it created its object.
    virtual bool readElement(const tinyxml2::XMLElement* element);

    // The longest object name a scene file may give; a longer one is cut
    // there with a warning (a name is shown in panels, trees and the log).
    static constexpr int maxNameLength = 1024;
    // The name attribute of an element, cut to maxNameLength.
    QString boundedName(const tinyxml2::XMLElement* element) const;
};
