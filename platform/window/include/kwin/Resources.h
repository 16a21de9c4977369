// Resources of a windowed program: strings, menus, accelerator tables,
// dialog templates, icons and the version record, looked up by number.
// A program describes its resources once in a ResourceTable and hands it
// to its application object; the window layer reads them from there.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kwin {

// ---- Menus --------------------------------------------------------------

struct MenuItem {
    enum class Kind { Command, Separator, Popup };
    Kind kind = Kind::Command;
    std::string text;             // "&" marks the mnemonic, "\t" starts the key hint
    int command = 0;              // Command items
    bool grayed = false;          // shown disabled whatever the command routing says
    std::vector<MenuItem> items;  // Popup items

    static MenuItem Item(std::string text, int command, bool grayed = false);
    static MenuItem Separator();
    static MenuItem Popup(std::string text, std::vector<MenuItem> items);
};

// A menu bar: a row of popups.
struct Menu {
    std::vector<MenuItem> popups;
};

// ---- Accelerators -------------------------------------------------------

// Key codes: printable keys are their upper-case ASCII code ('N'), the
// others are the values below.
enum Key : int {
    kKeyReturn = 0x10000,
    kKeyBackspace,
    kKeyDelete,
    kKeyInsert,
    kKeyEscape,
    kKeyTab,
    kKeyF1,
    kKeyF6 = kKeyF1 + 5,
    kKeyLeft = kKeyF1 + 12,  // after F1 to F12
    kKeyRight,
    kKeyPageUp,
    kKeyPageDown,
    kKeyPlus,  // "+" and "=" (Ctrl+= is how most keyboards type Ctrl++)
    kKeyMinus,
    kKeyUp,
    kKeyDown,
};

enum Modifier : unsigned {
    kModNone = 0,
    kModCtrl = 1,
    kModShift = 2,
    kModAlt = 4,
};

struct Accelerator {
    int key;
    unsigned modifiers;
    int command;
};

// ---- Dialog templates ---------------------------------------------------

enum class ControlKind { Static, Icon, PushButton, DefPushButton, Edit, ComboBox, ListBox };

// Control styles (any combination).
enum ControlStyle : unsigned {
    kStyleNone = 0,
    kStyleTabStop = 1u << 0,
    kStyleBorder = 1u << 1,
    kStyleVScroll = 1u << 2,
    kStyleAutoHScroll = 1u << 3,   // edit: scrolls horizontally as text is typed
    kStyleSorted = 1u << 4,        // list and combo box keep their entries sorted
    kStyleDropDownList = 1u << 5,  // combo box without typing
    kStyleNotify = 1u << 6,        // list box sends selection-change and double-click
    kStyleNoIntegralHeight = 1u << 7,
};

constexpr int kNoControlId = -1;  // labels that nothing refers to

// A list box's rows are 8 dialog units apart: one line of the dialog font.
constexpr int kListRowUnits = 8;
struct ControlTemplate;
// How many rows a list box of that template shows whole, inside its border.
int WholeListRows(const ControlTemplate& list);
struct DialogTemplate;
// The label a control without a text of its own (an edit box, a combo box,
// a list box) is read by, as a sighted reader pairs them: the nearest
// static text on its left that shares its first line, else the one just
// above it that overlaps it across; nullptr when there is none.
const ControlTemplate* LabelFor(const DialogTemplate& dialog, const ControlTemplate& control);

// Position and size are in dialog units: a quarter of the dialog font's
// average character width across, an eighth of its height down.
struct ControlTemplate {
    ControlKind kind;
    int id;
    std::string text;
    int x, y, cx, cy;
    unsigned style = kStyleNone;
    int icon = 0;  // Icon controls: the icon resource shown
};

enum DialogStyle : unsigned {
    kDialogChild = 1u << 0,  // a pane inside another window, no caption
    kDialogCaption = 1u << 1,
    kDialogModalFrame = 1u << 2,
    kDialogSystemMenu = 1u << 3,
};

struct DialogTemplate {
    int cx = 0, cy = 0;  // dialog units
    unsigned style = 0;
    std::string caption;
    int font_points = 9;
    std::string font_name;
    std::vector<ControlTemplate> controls;  // also the keyboard tab order
};

// ---- Version record -----------------------------------------------------

struct VersionRecord {
    std::string file_version;  // "1.0.0.1"
    std::string product_version;
    int language = 0;                            // e.g. 1041 for Japanese
    std::map<std::string, std::string> strings;  // "FileDescription" -> text
};

// ---- The table ----------------------------------------------------------

struct ResourceTable {
    std::map<int, std::string> strings;
    std::map<int, Menu> menus;
    std::map<int, std::vector<Accelerator>> accelerators;
    std::map<int, DialogTemplate> dialogs;
    std::map<int, std::string> icons;  // number -> themed icon name
    VersionRecord version;

    // nullptr when absent.
    const std::string* String(int id) const;
    const Menu* FindMenu(int id) const;
    const std::vector<Accelerator>* FindAccelerators(int id) const;
    const DialogTemplate* FindDialog(int id) const;
    const std::string* FindIcon(int id) const;
};

// The text before the first "\n" of a string resource (a menu prompt), and
// the text after it (its tool tip).
std::string PromptPart(const std::string& text);
std::string TipPart(const std::string& text);

}  // namespace kwin
