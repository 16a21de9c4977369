/*
 * Implements the controls' behaviour apart from drawing: buttons, edit boxes with a list of
 * choices, and lists of entries. MakeControl picks a class from a template, and Create later makes
 * the window from that same template. Methods starting with User also notify the parent where the
 * user's action matters to it, while program calls such as Select report through Changed alone. An
 * edit's choices_ and highlighted_, and a list's entries_ and selection_, must change together,
 * since the indexes point into the vectors.
 */
#include <kwin/Controls.h>

#include <algorithm>

bool CControl::Create(CWnd* parent) {
    WindowParams params;
    params.text = template_.text;
    params.x = template_.x;
    params.y = template_.y;
    params.width = template_.cx;
    params.height = template_.cy;
    params.style = template_.style;
    return CreateWindow(parent, template_.id, params);
}

void CButton::Click() {
    if (IsEnabled()) NotifyParent(kwin::Notify::Command);
}

void CEdit::UserEdit(const std::string& text) {
    // Unchanged text sends no Change notification.
    if (text == GetText()) return;
    SetTextQuietly(text);
    NotifyParent(kwin::Notify::Change);
}

// Replaces the whole list and drops the highlight, which indexed the old one. An empty list also
// loses its heading, and that is how CloseChoices closes it.
void CEdit::ShowChoices(std::vector<std::string> choices, std::string heading) {
    choices_ = std::move(choices);
    heading_ = choices_.empty() ? std::string() : std::move(heading);
    highlighted_ = kwin::kNoSelection;
    Changed(kwin::Change::Choices);
}

void CEdit::CloseChoices() {
    if (choices_.empty()) return;
    ShowChoices({});
}

// True means the key was used up by the list. With no list open, or with a modifier held, the key
// is left to the caller.
bool CEdit::UserChoiceKey(int key, unsigned modifiers) {
    if (choices_.empty() || modifiers != kwin::kModNone) return false;
    const int last = static_cast<int>(choices_.size()) - 1;
    switch (key) {
    // Moves wrap around. With three choices last is 2, so Down from 2 goes to 0, and Up from 0
    // goes to 2.
    case kwin::kKeyDown: UserHighlightChoice(highlighted_ < last ? highlighted_ + 1 : 0); return true;
    case kwin::kKeyUp: UserHighlightChoice(highlighted_ > 0 ? highlighted_ - 1 : last); return true;
    case kwin::kKeyEscape: CloseChoices(); return true;
    case kwin::kKeyReturn:
        // Nothing highlighted: Enter is the box's own, and the list goes.
        if (highlighted_ == kwin::kNoSelection) {
            CloseChoices();
            return false;
        }
        UserPickChoice(highlighted_);
        return true;
    default: return false;
    }
}

void CEdit::UserHighlightChoice(int index) {
    if (index < 0 || index >= static_cast<int>(choices_.size())) return;
    highlighted_ = index;
    Changed(kwin::Change::Choices);
}

void CEdit::UserPickChoice(int index) {
    if (index < 0 || index >= static_cast<int>(choices_.size())) return;
    // Copied because CloseChoices empties choices_ before the text is used.
    std::string chosen = choices_[static_cast<size_t>(index)];
    picked_ = index;
    CloseChoices();
    SetText(chosen);
    // Sent last, so the parent's handler runs with the list closed, picked_ recorded and the text
    // set.
    NotifyParent(kwin::Notify::Pick);
}

namespace {
unsigned char Fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}
}  // namespace

// Folds only A to Z and compares other bytes by unsigned value. When one text is a prefix of the
// other the shorter sorts first: "ab" against "ABC" gives -1, while "abc" against "ABC" gives 0.
int CListControl::CompareTexts(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = Fold(static_cast<unsigned char>(a[i]));
        unsigned char y = Fold(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Returns where the entry landed, which in a sorted list need not be the end. Positions a caller
// noted at or after it are then one too low.
int CListControl::Add(const std::string& text) {
    size_t position = entries_.size();
    if (IsSorted()) {
        // After every entry that sorts before or equal to it.
        auto it = std::upper_bound(
            entries_.begin(), entries_.end(), text,
            [](const std::string& t, const Entry& e) { return CompareTexts(t, e.text) < 0; });
        position = static_cast<size_t>(it - entries_.begin());
    }
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(position), Entry{text, nullptr});
    // The selected entry stays selected.
    if (selection_ != kwin::kNoSelection && static_cast<size_t>(selection_) >= position) ++selection_;
    Changed(kwin::Change::Items);
    return static_cast<int>(position);
}

std::string CListControl::ItemText(int position) const {
    if (position < 0 || position >= Count()) return {};
    return entries_[static_cast<size_t>(position)].text;
}

// Stores the bare pointer. Clear drops it without freeing what it points to, so ownership stays
// outside the list.
int CListControl::SetData(int position, void* data) {
    if (position < 0 || position >= Count()) return kwin::kListError;
    entries_[static_cast<size_t>(position)].data = data;
    return 0;
}

void* CListControl::Data(int position) const {
    if (position < 0 || position >= Count()) return nullptr;
    return entries_[static_cast<size_t>(position)].data;
}

// Passing kNoSelection clears the selection and is returned as a normal result, while an
// out-of-range position clears it and returns kListError. The parent is not notified in either
// case.
int CListControl::Select(int position) {
    if (position != kwin::kNoSelection && (position < 0 || position >= Count())) {
        // Out of range: nothing stays selected.
        if (selection_ != kwin::kNoSelection) {
            selection_ = kwin::kNoSelection;
            Changed(kwin::Change::Selection);
        }
        return kwin::kListError;
    }
    selection_ = position;
    Changed(kwin::Change::Selection);
    return position;
}

void CListControl::Clear() {
    entries_.clear();
    selection_ = kwin::kNoSelection;
    Changed(kwin::Change::Items);
}

// Unlike Select, a bad position leaves the current selection alone.
void CListControl::UserSelect(int position) {
    if (position < 0 || position >= Count()) return;
    selection_ = position;
    Changed(kwin::Change::Selection);
    NotifyParent(kwin::Notify::SelChange);
}

void CListControl::UserDoubleClick() { NotifyParent(kwin::Notify::DblClk); }

std::vector<std::string> CListControl::Texts() const {
    std::vector<std::string> texts;
    for (const auto& e : entries_) texts.push_back(e.text);
    return texts;
}

namespace kwin {
std::unique_ptr<CControl> MakeControl(const ControlTemplate& tmpl) {
    switch (tmpl.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: return std::make_unique<CButton>(tmpl);
    case ControlKind::Edit: return std::make_unique<CEdit>(tmpl);
    case ControlKind::ComboBox: return std::make_unique<CComboBox>(tmpl);
    case ControlKind::ListBox: return std::make_unique<CListBox>(tmpl);
    // Both kinds leave the switch for the CStatic below, as does a value outside the enum, so a
    // control is returned for every kind.
    case ControlKind::Static:
    case ControlKind::Icon: break;
    }
    return std::make_unique<CStatic>(tmpl);
}
}  // namespace kwin
