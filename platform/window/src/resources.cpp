#include <kwin/Resources.h>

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

std::string PromptPart(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string TipPart(const std::string& text) {
    auto nl = text.find('\n');
    return nl == std::string::npos ? std::string() : text.substr(nl + 1);
}

}  // namespace kwin
