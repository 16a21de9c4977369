// Control bars of a frame window: the status bar with its panes, and the
// dialog bar made from a dialog template.
#pragma once

#include <kwin/Controls.h>
#include <kwin/Resources.h>
#include <kwin/Window.h>

#include <memory>
#include <string>
#include <vector>

namespace kwin {

// Control bar styles.
enum BarStyle : unsigned {
    kBarAlignLeft = 1u << 0,
    kBarAlignRight = 1u << 1,
    kBarAlignTop = 1u << 2,
    kBarAlignBottom = 1u << 3,
    kBarBorderLeft = 1u << 4,
    kBarBorderRight = 1u << 5,
    kBarBorderTop = 1u << 6,
    kBarBorderBottom = 1u << 7,
    kBarToolTips = 1u << 8,  // controls show their string resource's tip
    kBarFlyBy = 1u << 9,     // and its prompt in the status bar on hover
    kBarVisible = 1u << 10,
    kBarChild = 1u << 11,
};

// Docking sides (any combination for "where may it dock").
enum DockSide : unsigned {
    kDockNone = 0,
    kDockLeft = 1u << 0,
    kDockRight = 1u << 1,
    kDockTop = 1u << 2,
    kDockBottom = 1u << 3,
    kDockAny = kDockLeft | kDockRight | kDockTop | kDockBottom,
};

// A frame's status bar has the number of the command that shows and hides it.
constexpr int kStatusBarId = kCmdViewStatusBar;

// Standard indicator panes; the backend keeps the state of Caps, Num,
// Scroll and Kana up to date.
enum StandardIndicator : int {
    kIndicatorExtend = 59136,
    kIndicatorCaps = 59137,
    kIndicatorNum = 59138,
    kIndicatorScroll = 59139,
    kIndicatorOverwrite = 59140,
    kIndicatorRecord = 59141,
    kIndicatorKana = 59142,
};
constexpr int kIndicatorSeparator = 0;  // the stretching message pane

}  // namespace kwin

class CFrameWnd;

class CControlBar : public CWnd {
public:
    unsigned BarStyle() const { return bar_style_; }
    // Where the bar may dock.
    void EnableDocking(unsigned sides) { dockable_ = sides; }
    unsigned Dockable() const { return dockable_; }
    // kDockLeft... when docked, kDockNone while floating or not docked.
    unsigned DockedSide() const { return docked_side_; }
    bool IsFloating() const { return floating_; }
    CFrameWnd* GetFrame() const;
    // Brings a floating bar's window above the frame and makes it the
    // active one; a docked bar is where it is.
    void BringToFront() { Changed(kwin::Change::Raise); }

protected:
    friend class CFrameWnd;
    void SetBarStyle(unsigned style) { bar_style_ = style; }
    void SetDocking(unsigned side, bool floating);

private:
    unsigned bar_style_ = 0;
    unsigned dockable_ = 0;
    unsigned docked_side_ = 0;
    bool floating_ = false;
};

class CStatusBar : public CControlBar {
public:
    bool Create(CWnd* parent, unsigned style = kwin::kBarChild | kwin::kBarVisible | kwin::kBarAlignBottom,
                int id = kwin::kStatusBarId);
    // One pane per identifier; kIndicatorSeparator is the message pane, any
    // other identifier names the string resource of an indicator's text.
    // False when a string is missing.
    bool SetIndicators(const int* ids, int count);

    int PaneCount() const { return static_cast<int>(panes_.size()); }
    int PaneId(int index) const;
    // The text shown in a pane: what was set for the message pane, the
    // indicator text while the indicator is on, "" while it is off.
    std::string GetPaneText(int index) const;
    bool SetPaneText(int index, const std::string& text);
    // An indicator's own text, whether it is on or not.
    std::string IndicatorText(int index) const;

    // Keyboard lock and input states, set by the backend.
    void SetIndicatorState(int id, bool on);
    bool IndicatorState(int id) const;

private:
    struct Pane {
        int id;
        std::string text;  // message pane: its text; indicators: their text
        bool on = false;
    };
    std::vector<Pane> panes_;
};

class CDialogBar : public CControlBar {
public:
    // Makes the bar and its controls from the dialog template.
    bool Create(CWnd* parent, int template_id, unsigned style, int id);
    const kwin::DialogTemplate& Template() const { return template_; }
    int TemplateId() const { return template_id_; }

    // Controls forward their notifications to the frame's routing.
    void OnChildNotify(int id, kwin::Notify code) override;
    // Enables each push button whose command some target handles.
    void UpdateButtons();

private:
    kwin::DialogTemplate template_;
    int template_id_ = 0;
    std::vector<std::unique_ptr<CControl>> controls_;
};
