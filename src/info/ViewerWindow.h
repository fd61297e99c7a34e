// The viewer: one file, read only, in a window of its own. A file whose type is
// an image ("image/...") shows in a TImageView with the Image menu (Stretch to
// Fit, Scale 50% / 100% / 200% / Max); every other file shows as text in a
// TextView with the Text menu (Wrap Text, Wrap to Edge). File > Open opens more
// viewers; files dropped on a viewer are handed to the refs handler (the main
// window shows them in its focused pane).
//
// Nothing here reads the file on the GUI thread (it may sit on a mount that never
// answers): the window shows at once with kLoadingText, its type is read on a
// worker, then the text view or image view reads the file on workers of theirs.
// Closing the window meanwhile leaves the workers to end on their own; what they
// find then is dropped.
#pragma once
#include "platform/Message.h"
#include "platform/Worker.h"

#include <QMainWindow>

#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QFileDialog;
class TextView;
class TImageView;

class ViewerWindow : public QMainWindow, public Handler {
    Q_OBJECT
public:
    static constexpr int kKindText = 1;
    static constexpr int kKindImage = 2;
    // How far a text window stays from the screen's edges when its text is larger.
    static constexpr int kScreenGap = 100;
    static inline const char* kLoadingText = "Loading...";

    // Builds the window for the file at `path`; the caller shows it. `frame` is the
    // content frame on the screen.
    ViewerWindow(const QRect& frame, const std::string& path, QWidget* parent = nullptr);
    ~ViewerWindow() override;

    void MessageReceived(Message* message) override;

    // The file's kind: 2 image, 1 text, 3 anything else, -1 when the type cannot be
    // read; `alerts` gets the texts of the "Error!" alerts to show, in order. Reads
    // the file: any thread but the GUI thread.
    static int32_t GetType(const std::string& path, std::vector<std::string>* alerts);
    // True until the type is known and the view for it is in the window (Opened).
    bool IsIdentifying() const { return fIdentifying; }
    int Kind() const { return fKind; }
    const std::string& Path() const { return fPath; }
    TextView* Text() const { return fTextView; }
    TImageView* Image() const { return fImageView; }
    QAction* Action(const char* objectName) const;
    bool WrapToEdge() const { return fWrapToEdge; }
    // Size limits and zoom size of an image window, from the image's extent.
    void RedoSizes();
    QSize ZoomSize() const { return fZoomSize; }

    // Who receives the paths of files dropped on a viewer (the application sets it).
    static void SetRefsHandler(std::function<void(const std::vector<std::string>&)> handler);

signals:
    void Opened();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void OpenFile(const QRect& frame, const std::string& path);
    void Identified(const QRect& frame, int32_t type, const std::vector<std::string>& alerts);
    // Opens a viewer for each of `paths` that is a file, in that order.
    void OpenViewers(const std::vector<std::string>& paths);
    // Refs for the dropped paths are read, then handled as B_SIMPLE_DATA.
    void HandDropped(const std::vector<std::string>& paths);
    void AddText(const QRect& rect);
    void SizeToText();
    void AddImage(const QRect& rect);
    void FrameResized(int width, int height);
    void Zoom();
    QAction* AddAction(QMenu* menu, const char* objectName, const QString& text, uint32_t what);

    int fKind = kKindText;
    std::string fPath;
    TextView* fTextView = nullptr;
    TImageView* fImageView = nullptr;
    QFileDialog* fOpenPanel = nullptr;
    bool fWrapToEdge = false;
    bool fZoomPending = false;
    bool fIdentifying = true;
    QSize fZoomSize;
    CancelToken fTypeJob;
};

// Opens and shows a viewer for the file at `path` (deleted on close).
// `frame` is relative to the window of `from` (the window that asked for the
// viewer) where one is given, else to the screen.
ViewerWindow* OpenViewerWindow(const QRect& frame, const std::string& path, const QWidget* from = nullptr);
