// Toolbar files parsed without widgets: statuses, element names, contexts
// and drop-down elements.
#include "ui/LcToolbarReader.h"

#include <gtest/gtest.h>

// Feeds literal XML to the reader and checks the plain data that comes back, so no widget is
// needed. One test runs a table of short texts for the status and the number of toolbars. The
// other reads a single larger text and walks its elements by index, which works because skipped
// tags leave no gap in the list.
TEST(ToolbarReader, StatusAndTopLevelRules)
{
    struct Case
    {
        const char* text;
        LcToolbarFile::Status status;
        int toolbars;
    };
    // At the top level the tag name must match in case: "Toolbar" is passed over. More than one
    // root element is accepted, so the last text gives 2 toolbars out of four elements.
    const Case cases[] = {
        {"", LcToolbarFile::NotXml, 0},
        {"<toolbar name=\"a\">", LcToolbarFile::NotXml, 0},
        {"<toolbar name=\"a\" \xf4", LcToolbarFile::NotXml, 0},
        {"<Toolbar name=\"a\"/>", LcToolbarFile::NoToolbar, 0},
        {"<?xml version=\"1.0\"?><menu/>", LcToolbarFile::NoToolbar, 0},
        {"<x/><toolbar name=\"a\"/><Toolbar/><toolbar name=\"b\" dock=\"top\"/>", LcToolbarFile::Ok, 2},
    };
    for (const Case& c : cases) {
        const LcToolbarFile file = lcReadToolbarFile(QByteArray(c.text));
        EXPECT_EQ(file.status, c.status) << c.text;
        EXPECT_EQ(file.toolbars.size(), c.toolbars) << c.text;
    }
}

TEST(ToolbarReader, ChildrenContextsAndDropDowns)
{
    const LcToolbarFile file = lcReadToolbarFile(
        "<toolbar name=\"t\" text=\"T\" dock=\"top\">"
        "<ToolBarButton name=\"a\" context=\"mesh,referencemesh\"/>"
        "<toolbarcheckbutton name=\"skipped\"/>"
        "<unknown name=\"skipped\"/>"
        "<toolbarbutton name=\"b\" icon=\"Pic\" toolTip=\"Tip\" context=\"mesh, referencemesh\">"
        "<!-- first --><menuitem name=\"m1\" text=\"One\"/><MenuSeparator/>"
        "<menucheckitem name=\"c1\" checked=\"yes\"/><menucheckitem name=\"c2\" checked=\"TRUE\"/>"
        "<menucheckitem name=\"c3\" checked=\"1\"/><menucheckitem name=\"c4\" checked=\"on\"/>"
        "<menuradioitem name=\"r\"/></toolbarbutton>"
        "<toolbarspacer context=\"a,,b\"/><toolbarstretch context=\"mesh\"/>"
        "</toolbar>");
    ASSERT_EQ(file.status, LcToolbarFile::Ok);
    ASSERT_EQ(file.toolbars.size(), 1);
    const LcToolbarDefinition& toolbar = file.toolbars[0];
    EXPECT_EQ(toolbar.dock, "top");
    // Six children go in and four come out: the check button and the unknown tag are dropped. Here
    // case does not matter, as "ToolBarButton" is read like "toolbarbutton".
    ASSERT_EQ(toolbar.elements.size(), 4);
    const LcToolbarElement& a = toolbar.elements[0];
    EXPECT_EQ(a.kind, LcToolbarElement::Button);
    EXPECT_EQ(a.icon, "a");  // the name when no icon is given
    EXPECT_EQ(a.contexts, QStringList({"mesh", "referencemesh"}));
    const LcToolbarElement& b = toolbar.elements[1];
    EXPECT_EQ(b.icon, "Pic");
    EXPECT_EQ(b.toolTip, "Tip");
    // Blanks are kept: " referencemesh" matches no context.
    EXPECT_EQ(b.contexts, QStringList({"mesh", " referencemesh"}));
    // The XML comment and the radio item leave no entry, so the six are m1, the separator and c1
    // to c4.
    ASSERT_EQ(b.menu.size(), 6);
    EXPECT_EQ(b.menu[0].kind, LcToolbarMenuElement::Item);
    EXPECT_EQ(b.menu[0].text, "One");
    EXPECT_EQ(b.menu[1].kind, LcToolbarMenuElement::Separator);
    // For "yes", "TRUE", "1" and "on" in turn: upper case and "on" do not count as checked. The
    // four items start at index 2, after the item and the separator.
    const bool checkedStates[] = {true, false, true, false};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(b.menu[2 + i].kind, LcToolbarMenuElement::CheckItem);
        EXPECT_EQ(b.menu[2 + i].checked, checkedStates[i]) << i;
    }
    EXPECT_EQ(toolbar.elements[2].kind, LcToolbarElement::Spacer);
    // An empty part between two commas is kept as an empty context, so "a,,b" gives three entries.
    EXPECT_EQ(toolbar.elements[2].contexts, QStringList({"a", "", "b"}));
    EXPECT_EQ(toolbar.elements[3].kind, LcToolbarElement::Stretch);
}
