// The information window of one entry: icon, name, size, dates, kind, version,
// folder, link target and the attribute list. It is filled once and does not
// follow later changes. Nothing on the GUI thread touches the entry: the window
// opens at once with its name and folder, a job of the shared worker pool reads
// the entry's facts and attributes (a hung mount holds only that job) and the
// rows fill in when they arrive; a folder's total is measured by a second job,
// the Size row reading "computing..." until it is known. Closing the window
// cancels its jobs and drops their late results (the pool joins its threads; the
// window never waits for one).
#pragma once
#include "info/AttrText.h"
#include "info/InfoFacts.h"
#include "platform/Message.h"
#include "platform/Worker.h"

#include <QLabel>
#include <QPixmap>
#include <QWidget>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class AttributeView;

// The grey left column with the icon and the row labels; a black line along its right edge.
class LeftView : public QWidget {
public:
    static inline const QColor kGrey{232, 232, 232};
    LeftView(int width, int height, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The 32 x 32 icon.
class PicView : public QWidget {
public:
    PicView(const QPixmap& icon, QWidget* parent);
    void SetIcon(const QPixmap& icon);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap fIcon;
};

class GetInfo : public QWidget, public Handler {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 20;
    static constexpr int kFirstRowY = 50;
    static constexpr int kLeftWidth = 59;
    static constexpr int kValueLeft = 65;
    static constexpr int kValueRight = 300;
    static constexpr int kWidth = 300;
    static inline const char* kComputingText = "computing...";
    // The facts not read yet.
    static inline const char* kPendingText = "\u2026";

    // Builds the window for the entry at `path`; the caller shows it. `frame` gives
    // its position (its size follows the rows).
    GetInfo(const QRect& frame, const std::string& path, QWidget* parent = nullptr);
    ~GetInfo() override;

    void MessageReceived(Message*) override {}

    // The facts once read (FactsShown); before that only path, name and folderText.
    const InfoFacts& Facts() const { return fFacts; }
    // True until the facts are shown.
    bool IsGathering() const { return fGathering; }
    // The value label of a row by its view name ("size", "kind", "linkto", ...), or null.
    QLabel* Value(const char* viewName) const;
    QLabel* Label(const char* viewName) const;
    AttributeView* Attributes() const { return fAttributes; }
    // True while a folder's total is being measured.
    bool IsMeasuring() const { return fMeasuring; }

signals:
    // The entry's facts and attributes are shown.
    void FactsShown();
    // The folder's total is shown (tests wait for it).
    void SizeShown();

private:
    QLabel* GetLabel(int y, const char* viewName, const char* text);
    QLabel* AddValue(int y, const char* viewName, const std::string& text);
    void StartGathering(const std::string& dateFormat);
    void ShowFacts(const InfoFacts& facts, const std::vector<AttrRow>& attributes);
    // (Re)builds the rows for fFacts and sizes the window to them.
    void LayOutRows();
    void StartMeasuring();
    void ShowFolderTotal(const FolderTotal& total);

    InfoFacts fFacts;
    LeftView* fLeftView = nullptr;
    PicView* fPic = nullptr;
    QLabel* fName = nullptr;
    QLabel* fAttributesLabel = nullptr;
    AttributeView* fAttributes = nullptr;
    QLabel* fSize = nullptr;
    std::vector<QLabel*> fRows; // the labels and values LayOutRows made
    bool fGathering = true; // GUI thread only
    bool fMeasuring = false; // GUI thread only
    // The jobs' stop flag, shared with them (they may outlive the window).
    CancelToken fCancel; // of both jobs, cancelled when the window goes
};

// Opens and shows an information window for the entry at `path` (deleted on close).
GetInfo* OpenGetInfoWindow(const QRect& frame, const std::string& path);
