/*
 * Builds in code the tables that a resource script would hold: menu, accelerators, strings, dialog
 * templates, icon and version record. One helper makes each larger part, Make puts them together
 * under their IDs, and LexivaneResources hands out the single finished table. The parts are tied
 * together by ID alone: a command's ID appears in the menu, the accelerator table and the string
 * table, and the view's handlers are registered under the same IDs. A new command therefore needs
 * an entry in each place where it should appear.
 */
#include "LexivaneResources.h"

#include "resource.h"

#include <kwin/Window.h>

namespace {

using kwin::ControlKind;
using kwin::MenuItem;

// The face name is spelled with full-width letters. Both dialog templates use it, at 9 points.
const char kDialogFont[] = "ＭＳ Ｐゴシック";

// The key named after \t is text and binds nothing; the binding is the entry in MainAccelerators,
// so a change of key has to be made in both. The letters after & differ from one another within
// each popup, and a new item should keep that up. The 20 in the two paging items is fixed text
// too, while the view pages by kItemsPerSearch, so a change of that constant has to be carried
// into these items and into their strings.
kwin::Menu MainMenu() {
    kwin::Menu menu;
    menu.popups = {
        MenuItem::Popup("ﾌｧｲﾙ(&F)",
                        {
                            MenuItem::Item("新規作成(&N)\tCtrl+N", ID_FILE_NEW),
                            MenuItem::Item("開く(&O)...\tCtrl+O", ID_FILE_OPEN),
                            MenuItem::Item("上書き保存(&S)\tCtrl+S", ID_FILE_SAVE),
                            MenuItem::Item("名前を付けて保存(&A)...", ID_FILE_SAVE_AS),
                            MenuItem::Separator(),
                            MenuItem::Item("最近使ったﾌｧｲﾙ", ID_FILE_MRU_FILE1, true),
                            MenuItem::Separator(),
                            MenuItem::Item("ｱﾌﾟﾘｹｰｼｮﾝの終了(&X)", ID_APP_EXIT),
                            MenuItem::Separator(),
                            MenuItem::Item("項目の印刷(&P)...\tCtrl+P", ID_FILE_PRINT_ENTRY),
                            MenuItem::Item("項目を HTML で保存(&H)...", ID_FILE_SAVE_ENTRY),
                            MenuItem::Item("お気に入りの書き出し(&E)...", ID_FILE_EXPORT_FAVOURITES),
                        }),
        MenuItem::Popup("編集(&E)",
                        {
                            MenuItem::Item("元に戻す(&U)\tCtrl+Z", ID_EDIT_UNDO),
                            MenuItem::Separator(),
                            MenuItem::Item("切り取り(&T)\tCtrl+X", ID_EDIT_CUT),
                            MenuItem::Item("ｺﾋﾟｰ(&C)\tCtrl+C", ID_EDIT_COPY),
                            MenuItem::Item("貼り付け(&P)\tCtrl+V", ID_EDIT_PASTE),
                            MenuItem::Separator(),
                            MenuItem::Item("ﾍﾟｰｼﾞ内の検索(&F)...\tCtrl+F", ID_EDIT_FIND),
                        }),
        MenuItem::Popup("表示(&V)",
                        {
                            MenuItem::Item("ﾂｰﾙ ﾊﾞｰ(&T)", ID_VIEW_TOOLBAR),
                            MenuItem::Item("ｽﾃｰﾀｽ ﾊﾞｰ(&S)", ID_VIEW_STATUS_BAR),
                            MenuItem::Separator(),
                            MenuItem::Item("戻る(&B)\tAlt+Left", ID_VIEW_BACK),
                            MenuItem::Item("進む(&F)\tAlt+Right", ID_VIEW_FORWARD),
                            MenuItem::Separator(),
                            MenuItem::Item("前の20件(&P)\tAlt+PageUp", ID_VIEW_PREV_ITEMS),
                            MenuItem::Item("次の20件(&N)\tAlt+PageDown", ID_VIEW_NEXT_ITEMS),
                            MenuItem::Separator(),
                            MenuItem::Item("拡大(&I)\tCtrl++", ID_VIEW_ZOOM_IN),
                            MenuItem::Item("縮小(&O)\tCtrl+-", ID_VIEW_ZOOM_OUT),
                            MenuItem::Item("標準のｻｲｽﾞ(&Z)\tCtrl+0", ID_VIEW_ZOOM_RESET),
                            MenuItem::Separator(),
                            MenuItem::Item("ｷｰﾜｰﾄﾞの履歴(&H)\tCtrl+H", ID_VIEW_KEYWORD_HISTORY),
                            MenuItem::Item("検索ﾍﾟｲﾝを表示(&K)\tCtrl+L", ID_VIEW_SEARCH_PANE),
                            MenuItem::Item("検索ﾍﾟｲﾝのﾌﾛｰﾃｨﾝｸﾞ(&L)\tCtrl+Shift+L", ID_VIEW_FLOAT_PANE),
                            MenuItem::Separator(),
                            MenuItem::Item("すべての辞書を検索(&E)", ID_VIEW_EVERY_DICTIONARY),
                            MenuItem::Separator(),
                            MenuItem::Item("★ お気に入り(&A)\tCtrl+D", ID_VIEW_FAVOURITE),
                            MenuItem::Item("お気に入りの一覧(&G)\tCtrl+Shift+D", ID_VIEW_FAVOURITES),
                            MenuItem::Item("見出し語の発音(&U)\tCtrl+Shift+P", ID_VIEW_SPEAK),
                            MenuItem::Separator(),
                            MenuItem::Item("辞書と検索条件とﾍﾟｲﾝの位置を記憶(&M)", ID_VIEW_REMEMBER_CHOICES),
                        }),
        MenuItem::Popup("ﾍﾙﾌﾟ(&H)",
                        {
                            MenuItem::Item("Lexivane のﾊﾞｰｼﾞｮﾝ情報(&A)...", ID_APP_ABOUT),
                        }),
    };
    return menu;
}

// Each row is a key, its exact modifiers and the command it sends. L with Ctrl and L with Ctrl and
// Shift are two commands, while zooming in has a row with Shift and one without, because many
// keyboards need Shift to type a plus. Enter sends the Search button's own ID and so runs the same
// handler. The view's status texts tell the user to press Ctrl+N or Enter to try again, so moving
// either key means changing those texts as well.
std::vector<kwin::Accelerator> MainAccelerators() {
    using namespace kwin;
    return {
        {kKeyReturn, kModNone, IDC_SEARCH},
        {'N', kModCtrl, ID_FILE_NEW},
        {'O', kModCtrl, ID_FILE_OPEN},
        {'S', kModCtrl, ID_FILE_SAVE},
        {'Z', kModCtrl, ID_EDIT_UNDO},
        {kKeyBackspace, kModAlt, ID_EDIT_UNDO},
        {'X', kModCtrl, ID_EDIT_CUT},
        {kKeyDelete, kModShift, ID_EDIT_CUT},
        {'C', kModCtrl, ID_EDIT_COPY},
        {kKeyInsert, kModCtrl, ID_EDIT_COPY},
        {'V', kModCtrl, ID_EDIT_PASTE},
        {kKeyInsert, kModShift, ID_EDIT_PASTE},
        {kKeyF6, kModNone, ID_NEXT_PANE},
        {kKeyF6, kModShift, ID_PREV_PANE},
        // Keys the original table leaves free, for the items added since.
        {'F', kModCtrl, ID_EDIT_FIND},
        {kKeyLeft, kModAlt, ID_VIEW_BACK},
        {kKeyRight, kModAlt, ID_VIEW_FORWARD},
        {kKeyPageUp, kModAlt, ID_VIEW_PREV_ITEMS},
        {kKeyPageDown, kModAlt, ID_VIEW_NEXT_ITEMS},
        {kKeyPlus, kModCtrl, ID_VIEW_ZOOM_IN},
        {kKeyPlus, kModCtrl | kModShift, ID_VIEW_ZOOM_IN},
        {kKeyMinus, kModCtrl, ID_VIEW_ZOOM_OUT},
        {'0', kModCtrl, ID_VIEW_ZOOM_RESET},
        {'H', kModCtrl, ID_VIEW_KEYWORD_HISTORY},
        {kKeyDown, kModAlt, ID_VIEW_KEYWORD_HISTORY},
        {'L', kModCtrl, ID_VIEW_SEARCH_PANE},
        {'L', kModCtrl | kModShift, ID_VIEW_FLOAT_PANE},
        {'D', kModCtrl, ID_VIEW_FAVOURITE},
        {'D', kModCtrl | kModShift, ID_VIEW_FAVOURITES},
        {'P', kModCtrl | kModShift, ID_VIEW_SPEAK},
        {'P', kModCtrl, ID_FILE_PRINT_ENTRY},
    };
}

std::map<int, std::string> Strings() {
    // A command's text is a full sentence, then \n, then a short name. The IDR_MAINFRAME text has
    // seven fields separated by \n, and three of them are empty; they hold their places, so
    // dropping one \n would shift the fields behind it. The %1 in the two file errors marks where
    // the file name goes and has to survive a rewording. IDS_IDLEMESSAGE is also what the view
    // puts back in the status bar once a fetch has ended.
    std::map<int, std::string> s = {
        {IDR_MAINFRAME, "Lexivane\n\nLexiv\n\n\nLexivane.Document\nLexiv Document"},
        {IDS_APP_TITLE, "Lexivane"},
        {IDS_IDLEMESSAGE, "ﾚﾃﾞｨ"},
        {ID_FILE_NEW, "新規にﾌｧｲﾙを作成\n新規ﾌｧｲﾙ"},
        {ID_FILE_OPEN, "既存のﾌｧｲﾙを開く\n開く"},
        {ID_FILE_CLOSE, "作業中のﾌｧｲﾙを閉じる\n閉じる"},
        {ID_FILE_SAVE, "作業中のﾌｧｲﾙを上書きして保存\n保存"},
        {ID_FILE_SAVE_AS, "作業中のﾌｧｲﾙを新しい名前で保存\n名前をつけて保存"},
        {ID_EDIT_CLEAR, "選択範囲を消去\n消去"},
        {ID_EDIT_CLEAR_ALL, "すべて消去\nすべて消去"},
        {ID_EDIT_COPY, "選択範囲をｺﾋﾟｰしてｸﾘｯﾌﾟﾎﾞｰﾄﾞに保存\nｺﾋﾟｰ"},
        {ID_EDIT_CUT, "選択範囲を切り取ってｸﾘｯﾌﾟﾎﾞｰﾄﾞに保存\n切り取り"},
        {ID_EDIT_FIND, "指定した文字列の検索\n検索"},
        {ID_EDIT_PASTE, "ｸﾘｯﾌﾟﾎﾞｰﾄﾞの内容を貼り付け\n貼り付け"},
        {ID_EDIT_REPEAT, "直前に行った動作を繰り返す\n繰り返し"},
        {ID_EDIT_REPLACE, "指定した文字列を他の文字列で置換\n置換"},
        {ID_EDIT_SELECT_ALL, "ﾌｧｲﾙ内のすべてを選択\nすべて選択"},
        {ID_EDIT_UNDO, "直前に行った動作を元に戻す\n元に戻す"},
        {ID_EDIT_REDO, "直前に行った動作を繰り返す\n繰り返す"},
        {ID_WINDOW_SPLIT, "作業中のｳｨﾝﾄﾞｳを分割\n分割"},
        {ID_APP_ABOUT, "ﾌﾟﾛｸﾞﾗﾑの情報、ﾊﾞｰｼﾞｮﾝそして著作権を表示\nﾊﾞｰｼﾞｮﾝ情報"},
        {ID_APP_EXIT, "ｱﾌﾟﾘｹｰｼｮﾝを終了し、ﾌｧｲﾙの保存を指示\n終了"},
        {ID_NEXT_PANE, "次のｳｨﾝﾄﾞｳに切り替える\n次のﾍﾟｲﾝ"},
        {ID_PREV_PANE, "前のｳｨﾝﾄﾞｳに切り替える\n前のﾍﾟｲﾝ"},
        {ID_INDICATOR_EXT, "EXT"},
        {ID_INDICATOR_CAPS, "CAP"},
        {ID_INDICATOR_NUM, "NUM"},
        {ID_INDICATOR_SCRL, "SCRL"},
        {ID_INDICATOR_OVR, "上書"},
        {ID_INDICATOR_REC, "記録"},
        {ID_INDICATOR_KANA, "ｶﾅ"},
        {ID_VIEW_TOOLBAR, "ﾂｰﾙ ﾊﾞｰの 表示/非表示\nﾂｰﾙ ﾊﾞｰの表示切り替え"},
        {ID_VIEW_STATUS_BAR, "ｽﾃｰﾀｽ ﾊﾞｰの 表示/非表示\nｽﾃｰﾀｽ ﾊﾞｰの表示切り替え"},
        {ID_VIEW_BACK, "前に表示した項目に戻る\n戻る"},
        {ID_VIEW_FORWARD, "次に表示した項目に進む\n進む"},
        {ID_VIEW_PREV_ITEMS, "前の20件の候補を表示\n前の20件"},
        {ID_VIEW_NEXT_ITEMS, "次の20件の候補を表示\n次の20件"},
        {ID_VIEW_ZOOM_IN, "ﾍﾟｰｼﾞを拡大して表示\n拡大"},
        {ID_VIEW_ZOOM_OUT, "ﾍﾟｰｼﾞを縮小して表示\n縮小"},
        {ID_VIEW_ZOOM_RESET, "ﾍﾟｰｼﾞを標準のｻｲｽﾞで表示\n標準のｻｲｽﾞ"},
        {ID_VIEW_KEYWORD_HISTORY, "最近検索したｷｰﾜｰﾄﾞから選ぶ\nｷｰﾜｰﾄﾞの履歴"},
        {ID_VIEW_SEARCH_PANE, "検索ﾍﾟｲﾝを前面に出し、ｷｰﾜｰﾄﾞを入力する\n検索ﾍﾟｲﾝ"},
        {ID_VIEW_FLOAT_PANE, "検索ﾍﾟｲﾝをｳｨﾝﾄﾞｳから切り離す/ﾄﾞｯｷﾝｸﾞする\nﾌﾛｰﾃｨﾝｸﾞ"},
        {ID_VIEW_EVERY_DICTIONARY, "選択した辞書だけでなく、すべての辞書を検索する\nすべての辞書"},
        {ID_VIEW_FAVOURITE, "表示中の項目をお気に入りに加える/お気に入りから外す\nお気に入り"},
        {ID_VIEW_FAVOURITES, "お気に入りの項目から選んで表示\nお気に入りの一覧"},
        {ID_VIEW_SPEAK, "表示中の項目の見出し語を読み上げる\n発音"},
        {ID_FILE_PRINT_ENTRY, "表示中の項目を印刷\n印刷"},
        {ID_FILE_SAVE_ENTRY, "表示中の項目を HTML ﾌｧｲﾙとして保存\nHTML で保存"},
        {ID_FILE_EXPORT_FAVOURITES, "お気に入りをﾃｷｽﾄ ﾌｧｲﾙに書き出す\nお気に入りの書き出し"},
        {ID_VIEW_REMEMBER_CHOICES, "次回の起動時に辞書、検索条件、ﾍﾟｲﾝの位置を元に戻す\n選択を記憶"},
        // The window layer's own texts.
        {kwin::kStrUntitled, "無題"},
        {kwin::kStrOpenFileTitle, "開く"},
        {kwin::kStrSaveFileTitle, "名前を付けて保存"},
        {kwin::kStrCannotOpenFile, "ﾌｧｲﾙ \"%1\" を開けません。"},
        {kwin::kStrCannotWriteFile, "ﾌｧｲﾙ \"%1\" に書き込めません。"},
        {kwin::kStrDockLeft, "左側にﾄﾞｯｷﾝｸﾞ"},
        {kwin::kStrDockRight, "右側にﾄﾞｯｷﾝｸﾞ"},
        {kwin::kStrDockTop, "上側にﾄﾞｯｷﾝｸﾞ"},
        {kwin::kStrDockBottom, "下側にﾄﾞｯｷﾝｸﾞ"},
        {kwin::kStrFloat, "ﾌﾛｰﾃｨﾝｸﾞ"},
        {kwin::kStrCloseFindBar, "検索ﾊﾞｰを閉じる"},
    };
    // Both ends are included, and the loop counts on the IDs from FILE1 to FILE16 being
    // consecutive. An unrelated ID placed between them would have its text overwritten here,
    // because the loop runs after the table is filled.
    for (int id = ID_FILE_MRU_FILE1; id <= ID_FILE_MRU_FILE16; ++id) s[id] = "指定のﾌｧｲﾙを開く";
    return s;
}

kwin::DialogTemplate AboutBox() {
    kwin::DialogTemplate d;
    d.cx = 235;
    d.cy = 55;
    d.style = kwin::kDialogModalFrame | kwin::kDialogCaption | kwin::kDialogSystemMenu;
    d.caption = "Lexivaneのﾊﾞｰｼﾞｮﾝ情報";
    d.font_points = 9;
    d.font_name = kDialogFont;
    // Made apart from the list below because its picture is set through a separate member after
    // the common fields. The picture is named by IDR_MAINFRAME, the key under which Make registers
    // the program's icon.
    kwin::ControlTemplate icon{ControlKind::Icon, kwin::kNoControlId, "", 11, 17, 20, 20};
    icon.icon = IDR_MAINFRAME;
    d.controls = {
        icon,
        {ControlKind::Static, kwin::kNoControlId, "Lexivane Version 1.0", 40, 10, 119, 8},
        {ControlKind::Static, kwin::kNoControlId, "Copyright (C) 2003", 40, 25, 119, 8},
        {ControlKind::DefPushButton, kwin::kIdOk, "OK", 178, 7, 50, 14, kwin::kStyleTabStop},
    };
    return d;
}

// The view finds these controls by ID and casts them to the class it expects: an edit box for the
// keyword, combo boxes for dictionary and condition, a list box for the candidates. With another
// kind of control the cast gives null and the view's handlers return without a message. The two
// combo boxes and the candidate list are sorted, so a row's place says nothing about the order in
// which the service sent the records.
kwin::DialogTemplate SearchBar() {
    using namespace kwin;
    DialogTemplate d;
    // The controls fill this size with a small margin: the list ends at 4 + 158 = 162 of 167
    // across and at 78 + 176 = 254 of 261 down.
    d.cx = 167;
    d.cy = 261;
    d.style = kDialogChild;
    d.font_points = 9;
    d.font_name = kDialogFont;
    d.controls = {
        {ControlKind::Static, kNoControlId, "キーワード", 4, 28, 34, 13},
        {ControlKind::PushButton, IDC_SEARCH, "Search", 131, 26, 30, 13, kStyleTabStop},
        {ControlKind::Edit, IDC_KEYWORD, "", 40, 26, 86, 13,
         kStyleBorder | kStyleAutoHScroll | kStyleTabStop},
        {ControlKind::ComboBox, IDC_DICTIONARY, "", 40, 5, 122, 71,
         kStyleDropDownList | kStyleSorted | kStyleVScroll | kStyleTabStop},
        {ControlKind::Static, kNoControlId, "辞書名", 4, 9, 31, 13},
        {ControlKind::ComboBox, IDC_CONDITION, "", 40, 46, 122, 43,
         kStyleDropDownList | kStyleSorted | kStyleVScroll | kStyleTabStop},
        {ControlKind::Static, kNoControlId, "検索条件", 4, 49, 31, 13},
        {ControlKind::ListBox, IDC_CANDIDATES, "", 4, 78, 158, 176,
         kStyleSorted | kStyleNotify | kStyleNoIntegralHeight | kStyleBorder | kStyleVScroll | kStyleTabStop},
        {ControlKind::Static, kNoControlId, "候補リスト", 4, 68, 31, 10},
    };
    return d;
}

// IDR_MAINFRAME is the key of the menu, the accelerators and the icon, and of the seven-field text
// in Strings, so these four belong to one window and have to keep the same ID.
kwin::ResourceTable Make() {
    kwin::ResourceTable r;
    r.strings = Strings();
    r.menus[IDR_MAINFRAME] = MainMenu();
    r.accelerators[IDR_MAINFRAME] = MainAccelerators();
    r.dialogs[IDD_ABOUTBOX] = AboutBox();
    r.dialogs[IDD_SEARCHBAR] = SearchBar();
    r.icons[IDR_MAINFRAME] = "accessories-dictionary";
    // The version is written out several times: with dots here, with commas in the strings below,
    // and in short form in the about box. They are separate literals, so a new version has to be
    // entered in each.
    r.version.file_version = "1.0.0.1";
    r.version.product_version = "1.0.0.1";
    r.version.language = 1041;
    r.version.strings = {
        {"CompanyName", ""},
        {"FileDescription", "Lexivane アプリケーション"},
        {"FileVersion", "1, 0, 0, 1"},
        {"InternalName", "Lexivane"},
        {"LegalCopyright", "Copyright (C) 2003"},
        {"OriginalFilename", "Lexivane"},
        {"ProductName", "Lexivane アプリケーション"},
        {"ProductVersion", "1, 0, 0, 1"},
    };
    return r;
}

}  // namespace

// The table is built on the first call and kept until the program ends, so callers may hold on to
// the reference. The language guarantees that a local static is initialised once, even when two
// threads arrive together.
const kwin::ResourceTable& LexivaneResources() {
    static const kwin::ResourceTable table = Make();
    return table;
}
