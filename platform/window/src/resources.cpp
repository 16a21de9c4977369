#include <kwin/App.h>
#include <kwin/Resources.h>

#include <algorithm>

namespace kwin {

MenuItem MenuItem::Item(std::string text, int command, bool grayed) {
    MenuItem item;
    item.kind = Kind::Command;
    item.text = std::move(text);
    item.command = command;
    item.grayed = grayed;
    return item;
}

MenuItem MenuItem::Separator() {
    MenuItem item;
    item.kind = Kind::Separator;
    return item;
}

MenuItem MenuItem::Popup(std::string text, std::vector<MenuItem> items) {
    MenuItem item;
    item.kind = Kind::Popup;
    item.text = std::move(text);
    item.items = std::move(items);
    return item;
}

namespace {
// The result points into the map, so it is valid only as long as that entry; null means the id is
// absent.
template <class Map>
const typename Map::mapped_type* Find(const Map& map, int id) {
    auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
}
}  // namespace

const std::string* ResourceTable::String(int id) const { return Find(strings, id); }
const Menu* ResourceTable::FindMenu(int id) const { return Find(menus, id); }
const std::vector<Accelerator>* ResourceTable::FindAccelerators(int id) const {
    return Find(accelerators, id);
}
const DialogTemplate* ResourceTable::FindDialog(int id) const { return Find(dialogs, id); }
const std::string* ResourceTable::FindIcon(int id) const { return Find(icons, id); }

namespace {
const char* EnglishText(int id) {
    switch (id) {
    case kStrUntitled: return "Untitled";
    case kStrOpenFileTitle: return "Open";
    case kStrSaveFileTitle: return "Save As";
    case kStrCannotOpenFile: return "Cannot open the file \"%1\".";
    case kStrCannotWriteFile: return "Cannot write the file \"%1\".";
    case kStrDockLeft: return "Dock on the left";
    case kStrDockRight: return "Dock on the right";
    case kStrDockTop: return "Dock at the top";
    case kStrDockBottom: return "Dock at the bottom";
    case kStrFloat: return "Float";
    case kStrCloseFindBar: return "Close the find bar";
    default: return "";
    }
}
}  // namespace

// Works without a current application, using the English text. An id known to neither gives "".
// Only the first "%1" is replaced, and a "%1" within argument is left as it is.
std::string FrameworkText(int id, const std::string& argument) {
    CWinApp* app = CurrentApp();
    const std::string* own = app ? app->Resources().String(id) : nullptr;
    std::string text = own ? *own : EnglishText(id);
    size_t at = text.find("%1");
    if (at != std::string::npos) text.replace(at, 2, argument);
    return text;
}

// Counts complete rows, rounding down: a list of height 2 * kListRowUnits holds two rows without a
// border but one with it.
int WholeListRows(const ControlTemplate& list) {
    // A border takes one pixel a side, less than a unit: count it as one.
    int inside = list.cy - ((list.style & kStyleBorder) ? 1 : 0);
    return inside > 0 ? inside / kListRowUnits : 0;
}

const ControlTemplate* LabelFor(const DialogTemplate& dialog, const ControlTemplate& control) {
    if (control.kind != ControlKind::Edit && control.kind != ControlKind::ComboBox &&
        control.kind != ControlKind::ListBox)
        return nullptr;
    // Its first line, a line of an edit box: a combo box's template height
    // holds its drop-down list.
    const int line = std::min(control.cy, 14);
    const ControlTemplate* left = nullptr;
    const ControlTemplate* above = nullptr;
    for (const ControlTemplate& c : dialog.controls) {
        if (c.kind != ControlKind::Static || c.text.empty()) continue;
        const bool same_line = c.y < control.y + line && control.y < c.y + c.cy;
        if (same_line && c.x + c.cx <= control.x && (!left || c.x > left->x)) left = &c;
        const bool across = c.x < control.x + control.cx && control.x < c.x + c.cx;
        if (across && c.y + c.cy <= control.y && (!above || c.y > above->y)) above = &c;
    }
    return left ? left : above;
}

std::string PromptPart(const std::string& text) { return text.substr(0, text.find('\n')); }

// For "Make a new file\nNew" the prompt is "Make a new file" and the tip "New"; without a newline
// there is no tip.
std::string TipPart(const std::string& text) {
    auto nl = text.find('\n');
    return nl == std::string::npos ? std::string() : text.substr(nl + 1);
}

}  // namespace kwin
