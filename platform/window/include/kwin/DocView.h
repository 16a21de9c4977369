// Document, views and the single-document template that ties a document, a
// frame and a view together.
#pragma once

#include <kwin/Frame.h>
#include <kwin/Window.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kwin {

// The stream a document reads itself from or writes itself to.
class Archive {
public:
    Archive(std::fstream& stream, bool storing) : stream_(stream), storing_(storing) {}
    bool IsStoring() const { return storing_; }
    std::fstream& Stream() { return stream_; }

private:
    std::fstream& stream_;
    bool storing_;
};

}  // namespace kwin

class CSingleDocTemplate;

class CDocument : public CCmdTarget {
public:
    CDocument();
    ~CDocument() override;

    const std::string& GetTitle() const { return title_; }
    // The caption of every frame showing the document follows.
    void SetTitle(const std::string& title);
    const std::string& GetPathName() const { return path_; }
    // Sets the path and the title (the file's name), and puts the file on
    // the recent-file list when add_to_recent is set.
    void SetPathName(const std::string& path, bool add_to_recent = true);

    bool IsModified() const { return modified_; }
    void SetModified(bool modified = true) { modified_ = modified; }

    // The document's new, open and save steps. The framework's versions
    // empty the document, read or write it through Serialize.
    virtual bool OnNewDocument();
    virtual bool OnOpenDocument(const std::string& path);
    virtual bool OnSaveDocument(const std::string& path);
    virtual void DeleteContents() {}
    virtual void Serialize(kwin::Archive& archive);

    // True when the document may be closed or replaced.
    virtual bool SaveModified();
    // File > Save and File > Save As.
    bool DoFileSave();
    bool DoSave(const std::string& path, bool replace = true);

    void AddView(CView* view);
    void RemoveView(CView* view);
    const std::vector<CView*>& Views() const { return views_; }
    CSingleDocTemplate* GetTemplate() const { return template_; }
    void SetDefaultTitle();

private:
    friend class CSingleDocTemplate;
    std::string title_;
    std::string path_;
    bool modified_ = false;
    std::vector<CView*> views_;
    CSingleDocTemplate* template_ = nullptr;
};

class CView : public CWnd {
public:
    ~CView() override;
    CDocument* GetDocument() const { return document_; }
    CFrameWnd* GetParentFrame() const;

    // Called whenever the document has been made new or opened.
    virtual void OnInitialUpdate() {}
    virtual void OnDraw(kwin::Canvas* canvas) = 0;

    // Routing: the view, then its document.
    bool RouteCommand(int id, kwin::Notify code) override;
    bool RouteUpdate(CCmdUI& ui) override;
    bool RouteHasCheck(int id) override;

    // Made by the frame, as its client area.
    bool Create(CFrameWnd* frame, kwin::CreateContext* context);

    void Destroy() override;

private:
    CDocument* document_ = nullptr;
};

// A view that shows web pages, and lets them do nothing by themselves: no
// script runs, nothing is loaded but the page itself (inline styles and
// data: images are all it may use), and the view goes only where Navigate
// sends it (a server's redirect within the same web origin included):
// links, refreshes, forms and new windows are refused.
class CHtmlView : public CView {
public:
    // Starts loading a URL or a local file's path; returns at once, the page
    // loads while the program goes on.
    void Navigate(const std::string& url_or_path);
    // Every navigation started, oldest first.
    const std::vector<std::string>& Navigations() const { return navigations_; }
    // The last one ("" before any).
    std::string LocationURL() const;
    // The encoding assumed for pages that declare none; must be set before
    // the first page loads.
    void SetDefaultEncoding(const std::string& charset) { default_encoding_ = charset; }
    const std::string& DefaultEncoding() const { return default_encoding_; }

    // The zoom level of every page (1: as the page says).
    void SetZoom(double level);
    double Zoom() const { return zoom_; }

    // The find bar above the page: opening it puts the focus in it; what
    // the user types there is looked for in the page as it is typed.
    void OpenFindBar();
    void CloseFindBar();
    bool IsFindBarOpen() const { return find_bar_open_; }
    // The user looks for a text (the backend and tests call this).
    void UserFind(const std::string& text);
    const std::string& FindText() const { return find_text_; }

    // Prints the page: the backend's print dialog, or straight to a file
    // when its settings say so (a test's PDF).
    void Print();
    int PrintsAsked() const { return prints_; }

    // The user double-clicked a word of the page; OnWordPicked hears of it.
    void UserPickWord(const std::string& word) { OnWordPicked(word); }
    virtual void OnWordPicked(const std::string&) {}
    // The user clicked a link of the page, which the view did not follow
    // (it goes only where Navigate sends it); OnLinkClicked hears of it.
    void UserClickLink(const std::string& uri) { OnLinkClicked(uri); }
    virtual void OnLinkClicked(const std::string&) {}

private:
    std::vector<std::string> navigations_;
    std::string default_encoding_;
    double zoom_ = 1.0;
    bool find_bar_open_ = false;
    std::string find_text_;
    int prints_ = 0;
};

// One document, one frame, one view; the document and the frame are made
// once and reused for every new or opened document.
class CSingleDocTemplate {
public:
    using DocumentMaker = std::function<std::unique_ptr<CDocument>()>;
    using FrameMaker = std::function<std::unique_ptr<CFrameWnd>()>;
    using ViewMaker = std::function<std::unique_ptr<CView>()>;

    CSingleDocTemplate(int resource_id, DocumentMaker document, FrameMaker frame, ViewMaker view);
    template <class D, class F, class V>
    static std::unique_ptr<CSingleDocTemplate> Make(int resource_id) {
        return std::make_unique<CSingleDocTemplate>(
            resource_id, [] { return std::make_unique<D>(); }, [] { return std::make_unique<F>(); },
            [] { return std::make_unique<V>(); });
    }
    ~CSingleDocTemplate();

    // The fields of the template string (resource resource_id), split at "\n".
    enum DocString {
        kWindowTitle,
        kDocName,
        kFileNewName,
        kFilterName,
        kFilterExt,
        kRegFileTypeId,
        kRegFileTypeName
    };
    std::string GetDocString(DocString which) const;

    // New document (path nullptr) or the file at path: makes the document
    // and the frame the first time, runs the document's new or open step,
    // the views' initial update, and shows the frame. nullptr on failure.
    CDocument* OpenDocumentFile(const char* path, bool make_visible = true);

    CDocument* GetDocument() const { return document_.get(); }
    CFrameWnd* GetFrame() const { return frame_.get(); }
    int ResourceId() const { return resource_id_; }

    // Destroys the frame (and its view), then the document.
    void CloseAll();

private:
    int resource_id_;
    DocumentMaker make_document_;
    FrameMaker make_frame_;
    ViewMaker make_view_;
    std::unique_ptr<CDocument> document_;
    std::unique_ptr<CFrameWnd> frame_;
    kwin::CreateContext context_;
};
