// Controls made from a dialog template: labels, icons, push buttons, edit
// boxes, drop-down list combo boxes and list boxes.
#pragma once

#include <kwin/Resources.h>
#include <kwin/Window.h>

#include <memory>
#include <string>
#include <vector>

namespace kwin {
constexpr int kNoSelection = -1;
constexpr int kListError = -1;
}  // namespace kwin

// The base of every control: made from one entry of a dialog template.
class CControl : public CWnd {
public:
    explicit CControl(const kwin::ControlTemplate& tmpl) : template_(tmpl) {}
    const kwin::ControlTemplate& Template() const { return template_; }
    unsigned Style() const { return template_.style; }
    bool Create(CWnd* parent);

private:
    kwin::ControlTemplate template_;
};

class CStatic : public CControl {
public:
    using CControl::CControl;
};

class CButton : public CControl {
public:
    using CControl::CControl;
    bool IsDefault() const { return Template().kind == kwin::ControlKind::DefPushButton; }
    // The user clicks it: the parent gets a command with its identifier.
    void Click();
};

class CEdit : public CControl {
public:
    using CControl::CControl;
    // The user changes the text (typing, pasting): the parent hears of it.
    void UserEdit(const std::string& text);

    // A list of texts under the box to choose from (earlier keywords,
    // suggestions), shown without taking the focus from it, under a
    // heading when there is one. Picking a choice makes it the box's text
    // and tells the parent (Notify::Pick). Showing an empty list closes it.
    void ShowChoices(std::vector<std::string> choices, std::string heading = std::string());
    void CloseChoices();
    bool ChoicesOpen() const { return !choices_.empty(); }
    const std::vector<std::string>& Choices() const { return choices_; }
    const std::string& ChoicesHeading() const { return heading_; }
    // The choice Enter would pick; kNoSelection for none.
    int HighlightedChoice() const { return highlighted_; }
    // Where the last choice picked stood in its list (for Notify::Pick).
    int PickedChoice() const { return picked_; }

    // The user's doing (the backend and tests call these): a key pressed
    // while the box has the focus, true when the open list took it (Up and
    // Down move through it, Escape closes it, Enter picks the highlighted
    // choice); a choice highlighted, or picked.
    bool UserChoiceKey(int key, unsigned modifiers);
    void UserHighlightChoice(int index);
    void UserPickChoice(int index);

private:
    std::vector<std::string> choices_;
    std::string heading_;
    int highlighted_ = -1;
    int picked_ = -1;
};

// What list boxes and combo boxes share: entries of a text and a value,
// kept in the order of adding, or sorted case-insensitively when the
// control's style says so; one selected position or none.
class CListControl : public CControl {
public:
    using CControl::CControl;

    bool IsSorted() const { return (Style() & kwin::kStyleSorted) != 0; }

    // Adds an entry; returns the position it was put at.
    int Add(const std::string& text);
    int Count() const { return static_cast<int>(entries_.size()); }
    // "" for a position out of range.
    std::string ItemText(int position) const;
    // kListError for a position out of range.
    int SetData(int position, void* data);
    // nullptr for a position out of range.
    void* Data(int position) const;
    // Selects the position (kNoSelection clears the selection); returns
    // kListError, and selects nothing, for a position out of range.
    int Select(int position);
    int Selection() const { return selection_; }
    // Removes every entry.
    void Clear();

    // The user selects an entry: the parent gets a selection change.
    void UserSelect(int position);
    // The user double-clicks: the parent gets a double-click.
    void UserDoubleClick();

    // The entry texts in list order.
    std::vector<std::string> Texts() const;

    // Sorting order of the list's entries (case-insensitive).
    static int CompareTexts(const std::string& a, const std::string& b);

private:
    struct Entry {
        std::string text;
        void* data = nullptr;
    };
    std::vector<Entry> entries_;
    int selection_ = kwin::kNoSelection;
};

class CComboBox : public CListControl {
public:
    using CListControl::CListControl;
};

class CListBox : public CListControl {
public:
    using CListControl::CListControl;
};

namespace kwin {
// Makes the control object that fits a template entry.
std::unique_ptr<CControl> MakeControl(const ControlTemplate& tmpl);
}  // namespace kwin
