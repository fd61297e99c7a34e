// The viewer's text view: read-only, paged in from the file by a TextPager, so a
// file of any size shows its first screen at once and only the lines on screen
// are read and laid out. The vertical scroll bar counts bytes (the top line's
// offset); rows are stepped by the keys, the wheel and the scroll bar arrows.
// Unprintable bytes show as \xNN in grey.
//
// Wrapping follows a text rectangle as the viewer sets it: without wrap a line
// is one row; with wrap it breaks at the text width (the longest line's width
// unless the window sets another, e.g. its own edge).
//
// Every read runs on a worker (the file may sit on a mount that never answers):
// Load opens the file and reads its first part there, and the view shows
// kLoadingText until they arrive (then Loaded). Later blocks are read ahead of the
// top line; a step that needs a block not read yet waits for it without blocking
// (the rows still to go, a thumb position, the clamp to the last screen are kept
// and done when it arrives), and lines not read yet are not drawn.
#pragma once
#include "info/TextPager.h"
#include "platform/Message.h"
#include "platform/Worker.h"

#include <QAbstractScrollArea>
#include <QStringList>

#include <deque>
#include <map>
#include <memory>

#include <cstdint>
#include <string>
#include <vector>

class QTextLayout;

class TextView : public QAbstractScrollArea, public Handler {
    Q_OBJECT
public:
    static inline const char* kLoadingText = "Loading text...";
    // Blocks read ahead of the top line, and behind it.
    static constexpr int64_t kAheadBlocks = 8;
    static constexpr int64_t kBehindBlocks = 2;
    // The whole file is scanned for its longest line up to this size; past it the
    // first part decides the width and longer lines met later widen it.
    static constexpr int64_t kScanBytes = 256 << 10;
    static constexpr int kMargin = 3;
    // Without wrap, a line longer than this many characters (minified code, binary
    // data) is laid out only around the part in view, at one character width per
    // column, so a screen of such lines stays cheap to draw.
    static constexpr int kCropChars = 2000;

    explicit TextView(QWidget* parent = nullptr);
    ~TextView() override;

    void MessageReceived(Message*) override {}

    // Starts opening the file on a worker; an unreadable file shows empty.
    void Load(const std::string& path);
    bool IsLoading() const { return fLoading; }
    // Blocks asked for and not arrived yet (for tests).
    bool IsReading() const { return fReadsOut > 0; }

    // The width of the longest line known (at least 1).
    int LongestLineWidth() const { return fLongest; }
    // The height of all lines when known (files scanned whole), else -1.
    int AllLinesHeight() const;
    int LineHeight() const;

    void SetWordWrap(bool on);
    // The width lines break at while wrapping.
    void SetTextWidth(int width);
    int TextWidth() const { return fTextWidth; }
    // While on, the text width follows the view: lines break kMargin short of its
    // right edge, and again whenever it is resized. Turning it off keeps the width.
    void SetFollowEdge(bool on);

    // The rows on screen, top to bottom, as shown (for tests).
    QStringList VisibleRows();
    int64_t TopLine() const { return fTop; }
    // Moves by `rows` rows (negative: up); stops at the top and at the last screen.
    void ScrollRows(int rows);
    void ScrollToEnd();
    // The selected text as shown (escapes included), at most kMaxCopyChars; of a
    // selection that runs past the blocks read, the part read so far.
    QString SelectedText();
    static constexpr int kMaxCopyChars = 16 << 20;
    // Puts the whole selected text on the clipboard (Ctrl+C): at once when its
    // blocks are held, else once the reader has read them. A read that fails, a
    // newer copy or a new file leaves the clipboard alone.
    void Copy();
    // A copy waits for the reader (for tests).
    bool IsCopying() const { return fCopying; }

    // What a screen reader reads (TextViewAccessible): the lines on screen, and
    // those before them from the line holding the last multiple of kReaderPage
    // bytes, whole and as shown, joined by "\n"; only lines whose blocks are held,
    // so asking never reads the file. Offsets below count characters of this text.
    // The caret is where the pointer (or the reader) last selected, until the view
    // scrolls; then it is the start of the top row. The reader is told of each change.
    static constexpr int64_t kReaderPage = 4096;
    QString ScreenText();
    int ScreenCaret();
    // The selection on screen (clipped to it); false when there is none.
    bool ScreenSelection(int* start, int* end);
    void SelectScreenText(int start, int end);
    // A character's box and the character at a point, in viewport coordinates.
    QRect ScreenCharacterRect(int offset);
    int ScreenOffsetAt(QPoint point);
    // Shows the line holding `offset` at the top.
    void ScrollToScreenOffset(int offset);

signals:
    // The file's first part arrived (the longest line and the line count are known).
    void Loaded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Position {
        int64_t line = 0;
        int row = 0; // wrapped row inside the line
    };
    // A laid-out line: its layout, the next line's start, and for a cropped line
    // the first column laid out (0 otherwise).
    struct Laid {
        std::shared_ptr<QTextLayout> layout;
        int64_t next = 0;
        int firstColumn = 0;
        bool cropped = false;
        bool partial = false; // a block of it is not read yet: not kept, not drawn
    };
    struct Head {
        std::shared_ptr<TextPager::File> file;
        std::vector<std::pair<int64_t, std::string>> blocks;
    };
    void Opened(Head head);
    void MeasureHead();
    void Fetch(int64_t index);
    void BlockArrived(int64_t index, std::string bytes);
    void ReadAhead();
    // The line at `start`, laid out for the current wrap, width and scroll
    // position; recent lines are kept, so stepping through rows lays out each once.
    const Laid& LayOut(int64_t start);
    void ForgetLayouts();
    int CropColumn() const;
    int RowsOf(int64_t start);
    int VisibleRowCount() const;
    Position Clamp(Position p);
    Position LastTop();
    void ForgetPending();
    // Shows the line holding `offset` at the top (clamped to the last screen).
    void ShowOffset(int64_t offset, bool moveThumb);
    void UpdateScrollBars();
    void SetTop(Position p);
    int ScrollValueOf(int64_t offset) const;
    int64_t OffsetOfScrollValue(int value) const;

    // A place in the text: a line and a character of its display text.
    struct Spot {
        int64_t line = -1;
        int index = 0;
        bool operator==(const Spot&) const = default;
    };
    Spot SpotAt(QPoint point);
    // The lines on screen for a screen reader: each line's start, its text's
    // offset in the joined text, and the joined text.
    struct ScreenLines {
        std::vector<int64_t> starts;
        std::vector<int> offsets;
        QString text;
    };
    ScreenLines Screen();
    static int OffsetOf(const ScreenLines& screen, Spot spot);
    static Spot SpotOf(const ScreenLines& screen, int offset);
    // Tells a screen reader what scrolling, loading or selecting changed, once
    // the event loop is back (many steps in a row make one report).
    void ScreenChangedLater();
    void ReportScreen();
    // The selection in order (first before second); none when both are equal.
    std::pair<Spot, Spot> Selection() const;
    // The text from `first` to `last` as shown, at most kMaxCopyChars, into `text`;
    // false when a block it needs is not held or read short (`text` then holds the
    // part before it), or when `token` (may be null) is cancelled. Any thread, for
    // a pager of its own.
    static bool TextBetween(TextPager& pager, Spot first, Spot last, QString* text, const CancelToken* token);

    // GUI thread only, as everything here; the reader's jobs only read the file
    // and post what they read to this view (dropped once it is gone).
    TextPager fPager;
    SerialWorker fReader;
    uint64_t fGeneration = 0; // of the file loaded last: blocks of older ones are dropped
    uint64_t fCopySerial = 0; // of the latest copy: older ones that arrive late are dropped
    bool fCopying = false;
    bool fLoading = false;
    int fReadsOut = 0;
    // Steps waiting for blocks: rows still to scroll, a thumb offset to show, and
    // whether the clamp and the scroll ranges must be done again.
    int fPendingRows = 0;
    int64_t fPendingOffset = -1;
    bool fPendingThumb = false; // the thumb follows the pending offset once shown
    bool fPendingBounds = false;
    Laid fPartial; // the last line laid out from missing blocks
    Spot fAnchor; // where the selecting press was
    Spot fCaret;  // where the pointer is now
    Spot fReaderCaret; // the screen reader's caret; none: the top line's start
    int64_t fTop = 0; // first shown line
    int fTopRow = 0;
    bool fWrap = false;
    int fTextWidth = 1;
    int fLongest = 1;
    int64_t fLineCount = -1; // known when the whole file was scanned
    int fScrollShift = 0;    // scroll value = offset >> shift
    bool fSettingScroll = false;
    bool fFollowEdge = false;
    bool fReportQueued = false;
    QString fReportedText; // what the screen reader was told last
    int fReportedCaret = 0;
    std::pair<int, int> fReportedSelection{0, 0};
    std::map<int64_t, Laid> fLayouts; // by line start
    std::deque<int64_t> fLayoutOrder;   // oldest first
};
