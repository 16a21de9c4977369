/*
 * Connects documents, their views and the template that creates them. OpenDocumentFile makes the
 * document, then the frame, whose creation makes the view and attaches it to the document; only
 * then are contents loaded, views initialised and the frame shown. The template keeps one document
 * and one frame and reuses them on later calls. Commands reaching a view pass on to its document,
 * and saving funnels through DoSave. Views and documents hold plain pointers to each other, so
 * teardown must detach the view before the document goes.
 */
#include <kwin/App.h>
#include <kwin/DocView.h>

#include <algorithm>
#include <filesystem>

// ---- Document --------------------------------------------------------------

CDocument::CDocument() {
    OnCommand(kwin::kCmdFileSave, [this] { DoFileSave(); });
    OnCommand(kwin::kCmdFileSaveAs, [this] { DoSave(std::string(), true); });
}

CDocument::~CDocument() = default;

void CDocument::SetTitle(const std::string& title) {
    title_ = title;
    // title_ is set first because the frames read it back while rebuilding their captions.
    for (CView* view : views_)
        if (CFrameWnd* frame = view->GetParentFrame()) frame->UpdateCaption();
}

// Uses the template string's document name, or the framework's untitled text when there is no
// template or the name is empty.
void CDocument::SetDefaultTitle() {
    std::string name;
    if (template_) name = template_->GetDocString(CSingleDocTemplate::kDocName);
    SetTitle(name.empty() ? kwin::FrameworkText(kwin::kStrUntitled) : name);
}

void CDocument::SetPathName(const std::string& path, bool add_to_recent) {
    path_ = path;
    // The title is the last path component: "/docs/a.txt" gives "a.txt".
    SetTitle(std::filesystem::path(path).filename().string());
    if (add_to_recent)
        if (CWinApp* app = kwin::CurrentApp()) app->AddToRecentFiles(path);
}

bool CDocument::OnNewDocument() {
    DeleteContents();
    // With no path, the next DoFileSave asks for a file name.
    path_.clear();
    SetModified(false);
    return true;
}

bool CDocument::OnOpenDocument(const std::string& path) {
    std::fstream file(path, std::ios::in | std::ios::binary);
    if (!file) {
        if (kwin::Backend* backend = kwin::CurrentBackend())
            backend->ReportError(kwin::FrameworkText(kwin::kStrCannotOpenFile, path));
        return false;
    }
    // Contents are dropped only once the file is open, so a path that cannot be opened leaves the
    // current document as it was.
    DeleteContents();
    kwin::Archive archive(file, false);
    Serialize(archive);
    SetModified(false);
    return true;
}

bool CDocument::OnSaveDocument(const std::string& path) {
    std::fstream file(path, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!file) {
        if (kwin::Backend* backend = kwin::CurrentBackend())
            backend->ReportError(kwin::FrameworkText(kwin::kStrCannotWriteFile, path));
        return false;
    }
    kwin::Archive archive(file, true);
    Serialize(archive);
    // Closed before checking because buffered bytes may be written only now, and a full disk can
    // first show up here. On failure the document stays marked modified.
    file.close();
    if (file.fail()) {
        if (kwin::Backend* backend = kwin::CurrentBackend())
            backend->ReportError(kwin::FrameworkText(kwin::kStrCannotWriteFile, path));
        return false;
    }
    SetModified(false);
    return true;
}

void CDocument::Serialize(kwin::Archive&) {}

// False means the save was cancelled or failed, and the caller must keep the document.
// OpenDocumentFile gives up in that case.
bool CDocument::SaveModified() {
    // Nothing the framework could ask about: an unmodified document may go.
    if (!IsModified()) return true;
    return DoFileSave();
}

bool CDocument::DoFileSave() {
    if (path_.empty()) return DoSave(std::string(), true);
    return DoSave(path_, true);
}

// An empty path asks the user, suggesting the current path or, without one, the title. With
// replace false the document is written but keeps its own path and title.
bool CDocument::DoSave(const std::string& path, bool replace) {
    std::string target = path;
    if (target.empty()) {
        kwin::Backend* backend = kwin::CurrentBackend();
        if (!backend) return false;
        std::string suggestion = path_.empty() ? title_ : path_;
        auto chosen = backend->AskFileName(true, suggestion);
        if (!chosen || chosen->empty()) return false;
        target = *chosen;
    }
    if (!OnSaveDocument(target)) return false;
    // Done after a successful write, so a failed save never changes the document's path.
    if (replace) SetPathName(target, true);
    return true;
}

void CDocument::AddView(CView* view) {
    // Each view is listed once, so a repeated call does not make it initialise twice.
    if (std::find(views_.begin(), views_.end(), view) == views_.end()) views_.push_back(view);
}

void CDocument::RemoveView(CView* view) {
    views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
}

// ---- Views -----------------------------------------------------------------

CView::~CView() {
    if (document_) document_->RemoveView(this);
}

CFrameWnd* CView::GetParentFrame() const { return dynamic_cast<CFrameWnd*>(GetParent()); }

// Registers with the document before the window exists. If CreateWindow fails, the view stays
// registered until Destroy or the destructor removes it.
bool CView::Create(CFrameWnd* frame, kwin::CreateContext* context) {
    document_ = context ? context->document : nullptr;
    if (document_) document_->AddView(this);
    WindowParams params;
    return CreateWindow(frame, 0, params);
}

void CView::Destroy() {
    if (document_) {
        document_->RemoveView(this);
        // Cleared so the destructor does not unregister again, and so later commands stop at the
        // view.
        document_ = nullptr;
    }
    CWnd::Destroy();
}

// The view's own handlers come before the document's, so a view can take over a command such as
// Save.
bool CView::RouteCommand(int id, kwin::Notify code) {
    if (HandleHere(id, code)) return true;
    return document_ && document_->RouteCommand(id, code);
}

bool CView::RouteUpdate(CCmdUI& ui) {
    if (UpdateHere(ui)) return true;
    return document_ && document_->RouteUpdate(ui);
}

bool CView::RouteHasCheck(int id) {
    if (HasCheckHere(id)) return true;
    return document_ && document_->RouteHasCheck(id);
}

void CHtmlView::Navigate(const std::string& url_or_path) {
    navigations_.push_back(url_or_path);
    Changed(kwin::Change::Navigate);
}

std::string CHtmlView::LocationURL() const {
    return navigations_.empty() ? std::string() : navigations_.back();
}

void CHtmlView::SetZoom(double level) {
    // Zero and negative levels are ignored and the old zoom stays.
    if (level <= 0) return;
    zoom_ = level;
    Changed(kwin::Change::Zoom);
}

void CHtmlView::Print() {
    ++prints_;
    Changed(kwin::Change::Print);
}

void CHtmlView::OpenFindBar() {
    find_bar_open_ = true;
    Changed(kwin::Change::Find);
}

void CHtmlView::CloseFindBar() {
    find_bar_open_ = false;
    find_text_.clear();
    Changed(kwin::Change::Find);
}

// Records the text without sending Changed, unlike opening and closing the bar.
void CHtmlView::UserFind(const std::string& text) { find_text_ = text; }

// ---- Single-document template ---------------------------------------------

CSingleDocTemplate::CSingleDocTemplate(int resource_id, DocumentMaker document, FrameMaker frame,
                                       ViewMaker view)
    : resource_id_(resource_id),
      make_document_(std::move(document)),
      make_frame_(std::move(frame)),
      make_view_(std::move(view)) {}

CSingleDocTemplate::~CSingleDocTemplate() { CloseAll(); }

// Returns one newline-separated field, counted from zero. For "A\nB\nC" and which 1, start becomes
// 2 and end 3, giving "B". A missing string or field gives an empty result.
std::string CSingleDocTemplate::GetDocString(DocString which) const {
    CWinApp* app = kwin::CurrentApp();
    const std::string* text = app ? app->Resources().String(resource_id_) : nullptr;
    if (!text) return {};
    size_t start = 0;
    for (int i = 0; i < which; ++i) {
        size_t nl = text->find('\n', start);
        if (nl == std::string::npos) return {};
        start = nl + 1;
    }
    size_t end = text->find('\n', start);
    return text->substr(start, end == std::string::npos ? std::string::npos : end - start);
}

CDocument* CSingleDocTemplate::OpenDocumentFile(const char* path, bool make_visible) {
    bool created_now = false;
    if (!document_) {
        document_ = make_document_();
        if (!document_) return nullptr;
        // Set before SetDefaultTitle, which reads the document name through it.
        document_->template_ = this;
        created_now = true;
    } else if (!document_->SaveModified()) {
        return nullptr;
    }

    if (!frame_) {
        auto frame = make_frame_();
        // The context carries the view maker and document through LoadFrame to the frame's
        // OnCreate, which builds the view.
        context_.make_view = make_view_;
        context_.document = document_.get();
        if (!frame || !frame->LoadFrame(resource_id_, &context_)) {
            if (frame) frame->Destroy();
            frame.reset();
            // Only a document made by this call is undone; an earlier one survives the failure.
            if (created_now) document_.reset();
            return nullptr;
        }
        frame_ = std::move(frame);
    }

    if (path == nullptr) {
        document_->SetDefaultTitle();
        if (!document_->OnNewDocument()) {
            if (created_now) CloseAll();
            return nullptr;
        }
    } else {
        if (!document_->OnOpenDocument(path)) {
            if (created_now) CloseAll();
            return nullptr;
        }
        document_->SetPathName(path, true);
    }

    // Iterates over a copy, because an initial update may add or remove views and so invalidate
    // the document's own list.
    for (CView* view : std::vector<CView*>(document_->Views())) view->OnInitialUpdate();
    frame_->UpdateCaption();
    if (make_visible) frame_->Show(true);
    frame_->UpdateControlBars();
    return document_.get();
}

void CSingleDocTemplate::CloseAll() {
    // The frame goes first: destroying its view calls back into the document, which must still be
    // alive.
    if (frame_) {
        frame_->Destroy();
        frame_.reset();
    }
    document_.reset();
}
