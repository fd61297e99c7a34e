/*
 * Shows a text file of any size in a scrolling widget, laying out only the lines it needs. The
 * position is a byte offset plus a row within a wrapped line (fTop, fTopRow), and painting, hit
 * testing and scrolling walk the file from there. Load opens the file on fReader and later blocks
 * come through Fetch and BlockArrived, with fGeneration telling stale results apart. A step that
 * meets a missing block sees the pager's Misses() change, leaves its remainder in the fPending
 * fields and is resumed by BlockArrived. Screen gives screen readers the visible lines as one
 * string.
 */
#include "info/TextView.h"

#include "info/TextViewAccessible.h"

#include <QAccessible>
#include <QClipboard>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {
// Lines measured exactly after the scan picked them by their column count.
constexpr size_t kMeasuredCandidates = 16;
constexpr int kWheelRowsPerNotch = 3;
// The line width used when not wrapping. 8192 bytes of tabs make the longest line, 65536
// characters, which still leaves 256 pixels for each.
constexpr int kNoWrapWidth = 1 << 24;
const QColor kEscapeColor(128, 128, 128);

// Columns a line takes: characters, tabs to the next stop, escapes four wide.
int ColumnsOf(std::string_view bytes)
{
    int columns = 0;
    if (std::memchr(bytes.data(), '\t', bytes.size()) == nullptr) {
        // Without tabs a byte's columns do not depend on the ones before it.
        for (unsigned char c : bytes)
            columns += (c < 0x20 || c == 0x7F) ? 4 : int((c & 0xC0) != 0x80);
        return columns;
    }
    // A tab's width depends on the columns before it: "a", tab, "b" counts 1, then 7 up to the
    // stop at 8, then 9. UTF-8 continuation bytes add nothing, so a two-byte character counts
    // once.
    for (unsigned char c : bytes) {
        if (c == '\t')
            columns += TextPager::kTabWidth - columns % TextPager::kTabWidth;
        else if (c < 0x20 || c == 0x7F)
            columns += 4;
        else if ((c & 0xC0) != 0x80)
            ++columns;
    }
    return columns;
}

bool Before(int64_t lineA, int rowA, int64_t lineB, int rowB)
{
    return lineA < lineB || (lineA == lineB && rowA < rowB);
}
} // namespace

TextView::TextView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setObjectName("textView");
    TextViewAccessible::Install();
    // Fixed-pitch text needs no shaping for Latin scripts (kerning and ligatures
    // are cosmetic there); scripts that need it are still shaped.
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setStyleStrategy(QFont::PreferNoShaping);
    setFont(fixed);
    setFocusPolicy(Qt::StrongFocus);
    // With both bars always shown, a changed range does not resize the viewport, so LayOut can
    // update the bars without a resize event dropping the layouts it works on.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setAutoFillBackground(true);
    QPalette p = viewport()->palette();
    p.setColor(QPalette::Window, p.color(QPalette::Base));
    viewport()->setPalette(p);
    // The signal comes after the slider position has moved but before the value follows. SetTop
    // has by then set the value itself, and writing the same number as the position leaves the bar
    // no change of its own to report, which scrollContentsBy would take for a drag.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int action) {
        // A page keeps one row of the old screen in view: 40 visible rows scroll by 39.
        const int page = std::max(1, VisibleRowCount() - 1);
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: ScrollRows(1); break;
        case QAbstractSlider::SliderSingleStepSub: ScrollRows(-1); break;
        case QAbstractSlider::SliderPageStepAdd: ScrollRows(page); break;
        case QAbstractSlider::SliderPageStepSub: ScrollRows(-page); break;
        case QAbstractSlider::SliderToMinimum: ForgetPending(); SetTop({0, 0}); break;
        case QAbstractSlider::SliderToMaximum: ScrollToEnd(); break;
        default: return; // dragging: scrollContentsBy follows the value
        }
        // Keep the position the rows gave, not the slider's own byte step.
        verticalScrollBar()->setSliderPosition(ScrollValueOf(fTop));
    });
}

// The reader's jobs hold a bare pointer to this view, so they are cancelled before its members go.
TextView::~TextView()
{
    fReader.Cancel();
}

// Returns at once with an empty view; the text follows in Opened. Everything tied to the old file
// is reset here, and with no file adopted the pager's size is 0, so the loops over lines end
// immediately until then.
void TextView::Load(const std::string& path)
{
    ForgetLayouts();
    ForgetPending();
    fAnchor = fCaret = fReaderCaret = Spot{};
    fTop = 0;
    fTopRow = 0;
    fLongest = 1;
    fLineCount = -1;
    fScrollShift = 0;
    fReader.Cancel();
    fReadsOut = 0;
    fCopying = false;
    // The fetch function goes first, so the emptied pager cannot ask for anything until Opened
    // sets it again.
    fPager.SetFetch({});
    fPager.Adopt(nullptr);
    fLoading = true;
    setAccessibleName(QFileInfo(QString::fromStdString(path)).fileName());
    ScreenChangedLater();
    // Results already posted for the previous file carry the old number and are ignored when they
    // arrive.
    const uint64_t generation = ++fGeneration;
    Handler* self = this;
    fReader.Run([self, path, generation](const CancelToken& token) {
        Head head;
        head.file = TextPager::OpenFile(path);
        if (head.file) {
            // The scanned part (and the block a line crossing its end reaches), and the
            // last blocks, which the scroll range needs.
            const int64_t size = head.file->size;
            const int64_t scanBlocks = std::min(size, kScanBytes) / TextPager::kBlockBytes + 1;
            // For an empty file this is -1 / 65536, which truncates to 0, so one empty block is
            // read.
            const int64_t last = (size - 1) / TextPager::kBlockBytes;
            for (int64_t i = 0; i <= last && !token.Cancelled(); ++i) {
                // Jumps over the middle of a large file. With 5 scanned blocks and a last index of
                // 100, blocks 0 to 4, 99 and 100 are read; max keeps the index from going back in
                // a file only slightly longer than the scan.
                if (i == scanBlocks)
                    i = std::max(i, last - 1);
                head.blocks.emplace_back(i, TextPager::ReadBlock(*head.file, i));
            }
        }
        if (token.Cancelled())
            return;
        PostCall(self, [self, generation, head = std::move(head)]() mutable {
            auto* view = static_cast<TextView*>(self);
            if (view->fGeneration == generation)
                view->Opened(std::move(head));
        });
    });
    UpdateScrollBars();
    viewport()->update();
}

// The order matters: Adopt empties the cache, so the blocks come after it, and the fetch function
// is set only once they are in, so none of them is asked for again. A file that could not be
// opened arrives as null and shows as an empty text, and Loaded is emitted all the same.
void TextView::Opened(Head head)
{
    fPager.Adopt(std::move(head.file));
    for (auto& [index, bytes] : head.blocks)
        fPager.AddBlock(index, std::move(bytes));
    fPager.SetFetch([this](int64_t index) { Fetch(index); });
    // Scroll bars count in int, so large files are scaled down by a power of two. A file of 2^33
    // bytes ends with a shift of 4, where one scroll unit stands for 16 bytes.
    while ((fPager.Size() >> fScrollShift) > INT_MAX / 2)
        ++fScrollShift;
    MeasureHead();
    fLoading = false;
    UpdateScrollBars();
    ReadAhead();
    viewport()->update();
    ScreenChangedLater();
    emit Loaded();
}

// The job shares ownership of the file, so the descriptor stays open until its read is done, even
// if Load has moved on to another file.
void TextView::Fetch(int64_t index)
{
    const std::shared_ptr<TextPager::File> file = fPager.SharedFile();
    if (!file)
        return;
    // Counted down in BlockArrived. Load sets it back to 0, and reads of an older generation never
    // reach BlockArrived, so they cannot take it below zero.
    ++fReadsOut;
    Handler* self = this;
    const uint64_t generation = fGeneration;
    fReader.Run([self, file, index, generation](const CancelToken& token) {
        if (token.Cancelled())
            return;
        std::string bytes = TextPager::ReadBlock(*file, index);
        PostCall(self, [self, generation, index, bytes = std::move(bytes)]() mutable {
            auto* view = static_cast<TextView*>(self);
            if (view->fGeneration == generation)
                view->BlockArrived(index, std::move(bytes));
        });
    });
}

void TextView::BlockArrived(int64_t index, std::string bytes)
{
    --fReadsOut;
    fPager.AddBlock(index, std::move(bytes));
    // Steps that waited for a block go on; one may find another missing and wait again.
    if (fPendingOffset >= 0) {
        // Taken and cleared before the call, because ShowOffset stores the offset again if it
        // meets another missing block.
        const int64_t offset = fPendingOffset;
        fPendingOffset = -1;
        ShowOffset(offset, fPendingThumb);
    }
    // Rows are counted from where the offset step lands, so they wait until that step is done. The
    // field is cleared first, as ScrollRows would otherwise only add to the waiting rows.
    if (fPendingRows != 0 && fPendingOffset < 0) {
        const int rows = fPendingRows;
        fPendingRows = 0;
        ScrollRows(rows);
    }
    if (fPendingBounds) {
        fPendingBounds = false;
        UpdateScrollBars();
        SetTop(Clamp({fTop, fTopRow}));
    }
    viewport()->update();
    ScreenChangedLater();
}

// Asks for the blocks around the top line, and stops asking while more reads are out than one such
// window holds. Indexes before the start or past the end need no check, since Prefetch refuses
// them.
void TextView::ReadAhead()
{
    if (fLoading || fReadsOut > kAheadBlocks + kBehindBlocks)
        return;
    const int64_t top = fTop / TextPager::kBlockBytes;
    for (int64_t i = top - kBehindBlocks; i <= top + kAheadBlocks; ++i)
        fPager.Prefetch(i);
    const int64_t last = (fPager.Size() - 1) / TextPager::kBlockBytes;
    // LastTop walks back from the end of the file on each Clamp, so the last two blocks are asked
    // for again if the cache has dropped them.
    fPager.Prefetch(last - 1);
    fPager.Prefetch(last);
}

// Drops waiting movements when a new absolute position replaces them. fPendingBounds stays,
// because the scroll range still has to be settled.
void TextView::ForgetPending()
{
    fPendingRows = 0;
    fPendingOffset = -1;
}

// Goes to the line that holds `offset`. If finding that line needs a block not held, nothing moves
// and the whole step is kept for BlockArrived. `moveThumb` is false while the user drags.
void TextView::ShowOffset(int64_t offset, bool moveThumb)
{
    const uint64_t misses = fPager.Misses();
    const int64_t line = fPager.LineStart(offset);
    if (fPager.Misses() != misses) {
        fPendingOffset = offset;
        fPendingThumb = moveThumb;
        return;
    }
    const Position p = Clamp({line, 0});
    if (moveThumb) {
        SetTop(p);
        return;
    }
    // Does what SetTop does except for setting the scroll bar, so the thumb stays under the
    // pointer instead of jumping to the line's exact start.
    fTop = p.line;
    fTopRow = p.row;
    fReaderCaret = Spot{};
    ReadAhead();
    viewport()->update();
    ScreenChangedLater();
}

// Sets the first text width and, when the scan covers the whole file, the line count. It runs
// while fLoading is still set, after the head blocks are in the pager.
void TextView::MeasureHead()
{
    // The longest line: column counts pick the candidates, the font measures them.
    // The scanned part is cut into lines as the pager cuts them.
    const int64_t scanEnd = std::min(fPager.Size(), kScanBytes);
    std::string head;
    fPager.Read(0, scanEnd, &head);
    const char* data = head.data();
    const int64_t scanned = int64_t(head.size());
    std::vector<std::pair<int, int64_t>> candidates; // (columns, line start)
    int64_t lines = 0;
    for (int64_t start = 0; start < scanned;) {
        const int64_t limit = std::min(scanned, start + TextPager::kMaxLineBytes);
        const auto* hit = static_cast<const char*>(std::memchr(data + start, '\n', size_t(limit - start)));
        int64_t end = hit ? hit - data : limit;
        const int64_t next = hit ? end + 1 : limit;
        if (hit && end > start && data[end - 1] == '\r')
            --end;
        candidates.emplace_back(ColumnsOf(std::string_view(data + start, size_t(end - start))), start);
        // At 65 candidates the 16 with the most columns are moved to the front and the rest
        // dropped. The list thus stays short however many lines are scanned, and at most 64 are
        // measured with the font.
        if (candidates.size() > 4 * kMeasuredCandidates) {
            std::nth_element(candidates.begin(), candidates.begin() + kMeasuredCandidates, candidates.end(),
                [](const auto& a, const auto& b) { return a.first > b.first; });
            candidates.resize(kMeasuredCandidates);
        }
        ++lines;
        start = next;
    }
    const QFontMetrics metrics(font());
    const QFontMetricsF exact(font()); // rounded up as the laid-out lines are, not to the nearest pixel
    for (const auto& [columns, start] : candidates) {
        int64_t next = start;
        const QString text = TextPager::DisplayText(fPager.Line(start, &next));
        // Lines long enough to be cropped are sized by character count, the same way LayOut sizes
        // them, so both agree on the full width.
        const int width = text.size() > kCropChars ? int(text.size()) * metrics.horizontalAdvance(QChar('x'))
                                                   : int(std::ceil(exact.horizontalAdvance(text)));
        fLongest = std::max(fLongest, width);
    }
    // The count is known only if the scan reached the end of the file and no bytes were missing;
    // otherwise it stays -1. An empty file counts as one line.
    if (scanEnd == fPager.Size() && int64_t(head.size()) == scanEnd)
        fLineCount = std::max<int64_t>(lines, 1);
    fTextWidth = fLongest;
}

int TextView::LineHeight() const
{
    return QFontMetrics(font()).lineSpacing();
}

// Returns -1 while the line count is unknown, and caps the height of very long texts at INT_MAX /
// 2. Each line counts as one row, wrapped or not.
int TextView::AllLinesHeight() const
{
    return fLineCount < 0 ? -1 : int(std::min<int64_t>(fLineCount * LineHeight(), INT_MAX / 2));
}

// A row number means nothing in the other mode, so the view keeps its top line and goes to that
// line's first row. The layouts must go first, because Clamp lays out lines again when wrapping.
void TextView::SetWordWrap(bool on)
{
    if (fWrap == on)
        return;
    fWrap = on;
    ForgetLayouts();
    fTopRow = 0;
    SetTop(Clamp({fTop, 0}));
    UpdateScrollBars();
    viewport()->update();
}

// The width matters to the layouts only when wrapping; unwrapped lines use kNoWrapWidth and keep
// theirs. A wrapped line may now have fewer rows, so the view returns to the first row of its top
// line.
void TextView::SetTextWidth(int width)
{
    width = std::max(1, width);
    if (fTextWidth == width)
        return;
    fTextWidth = width;
    if (fWrap)
        ForgetLayouts();
    if (fWrap) {
        fTopRow = 0;
        SetTop(Clamp({fTop, 0}));
    }
    UpdateScrollBars();
    viewport()->update();
}

void TextView::SetFollowEdge(bool on)
{
    fFollowEdge = on;
    if (on)
        SetTextWidth(viewport()->width() - 2 * kMargin);
}

// Both go together: fLayoutOrder lists the starts whose layouts LayOut drops first.
void TextView::ForgetLayouts()
{
    fLayouts.clear();
    fLayoutOrder.clear();
}

int TextView::CropColumn() const
{
    // A little before the first column in view, so a scroll by a few columns reuses it.
    const int charWidth = std::max(1, QFontMetrics(font()).horizontalAdvance(QChar('x')));
    const int column = std::max(0, (horizontalScrollBar()->value() - kMargin) / charWidth);
    // Rounded down to a multiple of 64: columns 128 to 191 all give 128 and share one cropped
    // layout.
    return column - column % 64;
}

// Returns the line's layout from the cache or builds it. The reference may not outlive the next
// call, which can drop the entry or overwrite fPartial; callers that go on to other lines take a
// copy, which shares the QTextLayout.
const TextView::Laid& TextView::LayOut(int64_t start)
{
    constexpr size_t kKeptLayouts = 256;
    const int cropColumn = fWrap ? 0 : CropColumn();
    if (auto it = fLayouts.find(start); it != fLayouts.end()) {
        // A whole layout serves any horizontal position, a cropped one only the crop column it was
        // made for.
        if (!it->second.cropped || it->second.firstColumn == cropColumn)
            return it->second;
        fLayouts.erase(it);
    }
    Laid laid;
    laid.layout = std::make_shared<QTextLayout>();
    QList<std::pair<int, int>> escapes;
    const uint64_t misses = fPager.Misses();
    QString text = TextPager::DisplayText(fPager.Line(start, &laid.next), &escapes);
    // Compared right after the line is read, before the scroll bar updates below can raise the
    // count for reasons of their own.
    laid.partial = fPager.Misses() != misses;
    const int charWidth = std::max(1, QFontMetrics(font()).horizontalAdvance(QChar('x')));
    if (!fWrap && text.size() > kCropChars) {
        laid.cropped = true;
        laid.firstColumn = std::min(cropColumn, int(text.size()));
        // The extra 128 columns cover the up to 63 that CropColumn rounds away on the left, with
        // some to spare on the right. A viewport of 800 pixels with 8 pixel characters keeps 228
        // columns.
        const int columns = viewport()->width() / charWidth + 128;
        const int fullWidth = int(text.size()) * charWidth;
        if (fullWidth > fLongest) {
            fLongest = fullWidth; // a long line met past the scanned part
            // This does not come back into LayOut: cropping happens only without wrapping, and
            // there RowsOf answers 1 without a layout.
            UpdateScrollBars();
        }
        text = text.mid(laid.firstColumn, columns);
        QList<std::pair<int, int>> shifted;
        for (auto [position, length] : escapes) {
            // Cuts each escape range to the cropped text. With the crop at 128, a range at 126 of
            // length 8 becomes position 0, length 6; ranges wholly outside come out empty and are
            // left out.
            const int from = std::max(position, laid.firstColumn) - laid.firstColumn;
            const int to = std::min(position + length - laid.firstColumn, int(text.size()));
            if (to > from)
                shifted.append({from, to - from});
        }
        escapes = shifted;
    }
    QTextLayout* layout = laid.layout.get();
    layout->setText(text);
    layout->setFont(font());
    QTextOption option;
    option.setWrapMode(fWrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout->setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    for (const auto& [position, length] : escapes) {
        QTextLayout::FormatRange range;
        range.start = position;
        range.length = length;
        range.format.setForeground(kEscapeColor);
        formats.append(range);
    }
    layout->setFormats(formats);
    layout->beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(fWrap ? fTextWidth : kNoWrapWidth);
        // The cropped piece is placed where it would stand in the full line, so painting and hit
        // testing use the same x coordinates for cropped and whole lines.
        line.setPosition(QPointF(laid.firstColumn * charWidth, y));
        y += line.height();
    }
    layout->endLayout();
    // A line with bytes missing stays out of the cache, so it is built afresh once the block has
    // arrived.
    if (laid.partial) {
        fPartial = std::move(laid);
        return fPartial;
    }
    if (!fWrap && !laid.cropped && layout->lineCount() > 0) {
        const int width = int(std::ceil(layout->lineAt(0).naturalTextWidth()));
        if (width > fLongest) {
            fLongest = width; // a long line met past the scanned part
            UpdateScrollBars();
        }
    }
    // Layouts are dropped in the order they were made, not by last use, once more than 256 are
    // kept.
    fLayoutOrder.push_back(start);
    while (fLayoutOrder.size() > kKeptLayouts) {
        fLayouts.erase(fLayoutOrder.front());
        fLayoutOrder.pop_front();
    }
    return fLayouts[start] = std::move(laid);
}

// Without wrapping this costs nothing, while with it the line is laid out. If a block is missing,
// the count covers only part of the line, so callers check Misses() afterwards.
int TextView::RowsOf(int64_t start)
{
    if (!fWrap)
        return 1;
    return std::max(1, LayOut(start).layout->lineCount());
}

// Counts whole rows only: a height of 610 pixels with rows of 17 gives 35. It is never below 1, so
// page steps and loops always have something to work with.
int TextView::VisibleRowCount() const
{
    return std::max(1, viewport()->height() / std::max(1, LineHeight()));
}

// Finds the lowest position that still fills the screen by walking back from the last line and
// adding up rows. A text shorter than the screen gives the top of the file.
TextView::Position TextView::LastTop()
{
    if (fPager.Size() <= 0)
        return {0, 0};
    // A missing block ends the walk early; the caller sees it in Misses().
    const uint64_t misses = fPager.Misses();
    int remaining = VisibleRowCount();
    int64_t line = fPager.LineStart(fPager.Size() - 1);
    for (;;) {
        const int rows = RowsOf(line);
        // If 5 rows are still needed and this line has 8, the top is its row 3, leaving rows 3 to
        // 7 on screen.
        if (rows >= remaining || fPager.Misses() != misses)
            return {line, std::max(0, rows - remaining)};
        remaining -= rows;
        const int64_t previous = fPager.PreviousLine(line);
        if (previous < 0 || fPager.Misses() != misses)
            return {0, 0};
        line = previous;
    }
}

// Keeps the view from scrolling past the last full screen. While that position is unknown the
// request passes through unchanged, and BlockArrived clamps it later.
TextView::Position TextView::Clamp(Position p)
{
    p.line = std::max<int64_t>(0, p.line);
    const uint64_t misses = fPager.Misses();
    const Position last = LastTop();
    if (fPager.Misses() != misses) {
        fPendingBounds = true; // clamped once the last screen is read
        return p;
    }
    if (Before(last.line, last.row, p.line, p.row))
        return last;
    return p;
}

void TextView::SetTop(Position p)
{
    fTop = p.line;
    fTopRow = p.row;
    fReaderCaret = Spot{};
    // Tells scrollContentsBy that the value comes from here. Without it the change would count as
    // a drag, and the position would be worked out again from the rounded scroll value.
    fSettingScroll = true;
    verticalScrollBar()->setValue(ScrollValueOf(fTop));
    fSettingScroll = false;
    ReadAhead();
    viewport()->update();
    ScreenChangedLater();
}

// Moves one row at a time, through the rows of a wrapped line and then on to its neighbour. Rows
// already walked take effect at once, and the rest is kept if a block is missing.
void TextView::ScrollRows(int rows)
{
    if (fPendingRows != 0 || fPendingOffset >= 0) {
        fPendingRows += rows; // after the step that waits
        return;
    }
    Position p{fTop, fTopRow};
    // A step that needs a block not read yet stops there; the rows left wait for it.
    const uint64_t misses = fPager.Misses();
    for (; rows > 0; --rows) {
        const int lineRows = RowsOf(p.line);
        if (fPager.Misses() != misses)
            break;
        // The row steps within the same wrapped line first; the next line is looked up only after
        // the last row.
        if (p.row + 1 < lineRows) {
            ++p.row;
            continue;
        }
        int64_t next = 0;
        fPager.Line(p.line, &next);
        if (fPager.Misses() != misses)
            break;
        if (next >= fPager.Size()) {
            // At the end of the file the remaining rows are dropped, not kept as waiting ones.
            rows = 0;
            break;
        }
        p = {next, 0};
    }
    for (; rows < 0; ++rows) {
        if (p.row > 0) {
            --p.row;
            continue;
        }
        const int64_t previous = fPager.PreviousLine(p.line);
        if (fPager.Misses() != misses)
            break;
        if (previous < 0) {
            rows = 0;
            break;
        }
        const int previousRows = RowsOf(previous);
        if (fPager.Misses() != misses)
            break;
        // Going up enters the previous line at its last row: one of 4 rows is entered at row 3.
        p = {previous, previousRows - 1};
    }
    // Not zero only after stopping at a missing block. A step of 39 that stopped after 10 rows
    // leaves 29, including the one that failed.
    fPendingRows = rows;
    SetTop(Clamp(p));
}

// Aims at the last byte; the Clamp in ShowOffset then moves up to the last full screen.
void TextView::ScrollToEnd()
{
    ForgetPending();
    ShowOffset(std::max<int64_t>(0, fPager.Size() - 1), true);
}

int TextView::ScrollValueOf(int64_t offset) const
{
    return int(offset >> fScrollShift);
}

// The bits shifted out are lost: with a shift of 4, offset 1000 becomes 62 and comes back as 992.
// Callers therefore look up the line holding the result and do not take it for a line start.
int64_t TextView::OffsetOfScrollValue(int value) const
{
    return int64_t(value) << fScrollShift;
}

// Sets the horizontal range in pixels and the vertical one in scaled byte offsets. The vertical
// range ends at the top line of the last screen, not at the end of the file.
void TextView::UpdateScrollBars()
{
    const int content = (fWrap ? fTextWidth : fLongest) + 2 * kMargin;
    horizontalScrollBar()->setRange(0, std::max(0, content - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setSingleStep(std::max(1, QFontMetrics(font()).averageCharWidth()));
    const uint64_t misses = fPager.Misses();
    int64_t lastLine = LastTop().line;
    // A provisional end of the range, one byte before the file's end. BlockArrived calls this
    // method again because of the flag.
    if (fPager.Misses() != misses) {
        lastLine = std::max<int64_t>(0, fPager.Size() - 1); // until the last screen is read
        fPendingBounds = true;
    }
    fSettingScroll = true;
    verticalScrollBar()->setRange(0, ScrollValueOf(lastLine));
    // The thumb's share of the bar: the bytes on screen against the whole file.
    const int64_t averageLine = fLineCount > 0 ? std::max<int64_t>(1, fPager.Size() / fLineCount) : 80;
    // A file of 100000 bytes in 2000 lines averages 50 bytes a line, so 40 visible rows make a
    // step of 2000 when nothing is shifted. With the line count unknown, 80 bytes a line are
    // assumed.
    verticalScrollBar()->setPageStep(std::max(1, ScrollValueOf(averageLine * VisibleRowCount())));
    verticalScrollBar()->setValue(ScrollValueOf(fTop));
    fSettingScroll = false;
}

// Horizontal movement needs only a repaint, since painting and CropColumn read that bar's value
// themselves.
void TextView::scrollContentsBy(int, int dy)
{
    if (dy != 0 && !fSettingScroll) {
        // The thumb was dragged: show the line at that part of the file.
        ForgetPending();
        ShowOffset(OffsetOfScrollValue(verticalScrollBar()->value()), false);
    }
    viewport()->update();
}

void TextView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    ForgetLayouts(); // cropped lines cover the old width only
    if (fFollowEdge)
        SetTextWidth(viewport()->width() - 2 * kMargin);
    // Needed even if the text width is unchanged: a taller viewport moves the last allowed top
    // line up.
    SetTop(Clamp({fTop, fTopRow}));
    UpdateScrollBars();
}

std::pair<TextView::Spot, TextView::Spot> TextView::Selection() const
{
    // The anchor stays where the selection began and the caret follows the pointer, so either may
    // come first. A spot's index counts characters of the line as displayed, not bytes.
    const bool anchorFirst
        = fAnchor.line < fCaret.line || (fAnchor.line == fCaret.line && fAnchor.index <= fCaret.index);
    return anchorFirst ? std::pair{fAnchor, fCaret} : std::pair{fCaret, fAnchor};
}

// Walks the laid-out rows from the top of the view, as painting does, until one reaches below the
// point. A point under the text gives the end of the last line, and one above the view gives its
// first row.
TextView::Spot TextView::SpotAt(QPoint point)
{
    const qreal left = kMargin - horizontalScrollBar()->value();
    qreal y = 0;
    int skip = fTopRow;
    Spot last;
    for (int64_t start = fTop; start < fPager.Size();) {
        const Laid laid = LayOut(start);
        if (laid.partial)
            break;
        const QTextLayout& layout = *laid.layout;
        for (int i = skip; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            // The layout holds only the cropped text, so the crop column is added to get an index
            // into the whole line.
            if (point.y() < y + line.height())
                return {start, laid.firstColumn + line.xToCursor(point.x() - left)};
            y += line.height();
        }
        last = {start, laid.firstColumn + int(layout.text().size())};
        skip = 0;
        if (laid.next <= start || y > viewport()->height())
            break;
        start = laid.next;
    }
    return last.line >= 0 ? last : Spot{0, 0};
}

void TextView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(event);
    fAnchor = fCaret = fReaderCaret = SpotAt(event->position().toPoint());
    viewport()->update();
    ScreenChangedLater();
}

void TextView::mouseMoveEvent(QMouseEvent* event)
{
    // A move counts only with the left button held and after a press has set the anchor.
    if (!(event->buttons() & Qt::LeftButton) || fAnchor.line < 0)
        return QAbstractScrollArea::mouseMoveEvent(event);
    fCaret = fReaderCaret = SpotAt(event->position().toPoint());
    viewport()->update();
    ScreenChangedLater();
}

// Collects the displayed text from `first` to `last`, which must be in order. It uses only the
// pager it is given, so a reader job can run it with its own. False means cancelled or incomplete,
// and `text` may then hold a part.
bool TextView::TextBetween(TextPager& pager, Spot first, Spot last, QString* text, const CancelToken* token)
{
    text->clear();
    const uint64_t misses = pager.Misses();
    const uint64_t shortReads = pager.ShortReads();
    for (int64_t start = first.line; start <= last.line && start < pager.Size();) {
        if (token && token->Cancelled())
            return false;
        int64_t next = start;
        const QString line = TextPager::DisplayText(pager.Line(start, &next));
        // A short block would leave a gap in the text without any other sign, so it fails the call
        // just as a missing one does.
        if (pager.Misses() != misses || pager.ShortReads() != shortReads)
            return false;
        const int from = start == first.line ? first.index : 0;
        const int to = start == last.line ? last.index : int(line.size());
        *text += line.mid(from, to - from);
        if (start != last.line)
            *text += '\n';
        // Stops once the limit is reached, so a huge selection is not read to its end; the last
        // line's excess is cut off below.
        if (text->size() >= kMaxCopyChars || next <= start)
            break;
        start = next;
    }
    text->truncate(kMaxCopyChars);
    return true;
}

QString TextView::SelectedText()
{
    const auto [first, last] = Selection();
    QString text;
    if (first.line >= 0 && !(first == last))
        TextBetween(fPager, first, last, &text, nullptr);
    return text;
}

// Tries the blocks held first, which sets the clipboard at once. Otherwise a reader job does the
// work, and the clipboard keeps its old content if that job cannot read the whole selection.
void TextView::Copy()
{
    const auto [first, last] = Selection();
    if (first.line < 0 || first == last)
        return;
    // A newer Copy makes the result of an older job stale, even if the newer one needed no job.
    const uint64_t serial = ++fCopySerial;
    fCopying = false;
    QString text;
    if (TextBetween(fPager, first, last, &text, nullptr)) {
        if (!text.isEmpty())
            QGuiApplication::clipboard()->setText(text);
        return;
    }
    // Blocks that are not held (or came short) are read again on the reader, by a
    // pager of the job's own: the selection may be larger than this one keeps.
    const std::shared_ptr<TextPager::File> file = fPager.SharedFile();
    if (!file)
        return;
    fCopying = true;
    Handler* self = this;
    const uint64_t generation = fGeneration;
    fReader.Run([self, file, first, last, serial, generation](const CancelToken& token) {
        // This pager has no fetch function, so it reads missing blocks itself, on the reader.
        TextPager pager;
        pager.Adopt(file);
        QString text;
        const bool whole = TextBetween(pager, first, last, &text, &token);
        if (token.Cancelled())
            return;
        PostCall(self, [self, serial, generation, whole, text = std::move(text)] {
            auto* view = static_cast<TextView*>(self);
            if (view->fCopySerial != serial || view->fGeneration != generation)
                return;
            view->fCopying = false;
            if (whole && !text.isEmpty())
                QGuiApplication::clipboard()->setText(text);
        });
    });
}

void TextView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        Copy();
        event->accept();
        return;
    }
    const int page = std::max(1, VisibleRowCount() - 1);
    switch (event->key()) {
    case Qt::Key_Down: ScrollRows(1); break;
    case Qt::Key_Up: ScrollRows(-1); break;
    case Qt::Key_PageDown: case Qt::Key_Space: ScrollRows(page); break;
    case Qt::Key_PageUp: ScrollRows(-page); break;
    case Qt::Key_Home: ForgetPending(); SetTop({0, 0}); break;
    case Qt::Key_End: ScrollToEnd(); break;
    case Qt::Key_Left: horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
    case Qt::Key_Right: horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
    default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    event->accept();
}

void TextView::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    if (std::abs(delta.y()) >= std::abs(delta.x())) {
        // Qt reports 120 for one notch of a common wheel. A delta of 240, away from the user, is 2
        // notches and scrolls 6 rows up.
        const int notches = delta.y() / 120;
        ScrollRows(-notches * kWheelRowsPerNotch);
    } else {
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x() / 2);
    }
    event->accept();
}

// Draws line after line from the top position until the viewport is full. Layouts are made on the
// way, so painting can itself ask for blocks and widen the horizontal range.
void TextView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    // Said while the text, or the screen's first line, is not read yet.
    auto sayLoading = [&] {
        painter.drawText(viewport()->rect().adjusted(10, 10, -10, -10), Qt::AlignCenter | Qt::TextWordWrap,
            QString(kLoadingText));
    };
    if (fLoading) {
        sayLoading();
        return;
    }
    const int height = viewport()->height();
    const qreal left = kMargin - horizontalScrollBar()->value();
    const auto [selectionFirst, selectionLast] = Selection();
    qreal y = 0;
    int skip = fTopRow;
    for (int64_t start = fTop; start < fPager.Size() && y < height;) {
        const Laid laid = LayOut(start); // a copy: laying out later lines may drop it
        if (laid.partial) {
            // Drawn once its blocks arrive; a screen with nothing to show yet says so.
            if (y == 0)
                sayLoading();
            break;
        }
        const QTextLayout& layout = *laid.layout;
        const int64_t next = laid.next;
        if (layout.lineCount() > skip) {
            // Moves the layout up by the rows scrolled past. With rows of 17 pixels and fTopRow at
            // 2, the first line is drawn from -34, so its third row lands at 0.
            const qreal top = layout.lineAt(skip).y();
            QList<QTextLayout::FormatRange> selections;
            if (selectionFirst.line >= 0 && selectionFirst.line <= start && start <= selectionLast.line
                && !(selectionFirst == selectionLast)) {
                // Selection indexes count from the start of the line, layout positions from the
                // crop column. On lines before the selection's last, the large number stands for
                // the end of the line.
                const int from = (start == selectionFirst.line ? selectionFirst.index : 0) - laid.firstColumn;
                const int to = (start == selectionLast.line ? selectionLast.index : int(1e9)) - laid.firstColumn;
                QTextLayout::FormatRange range;
                range.start = std::max(0, from);
                // The end may lie one past the text, so an empty line inside the selection still
                // gets a range of length 1.
                range.length = std::max(0, std::min(to, int(layout.text().size()) + 1) - range.start);
                range.format.setBackground(palette().color(QPalette::Highlight));
                range.format.setForeground(palette().color(QPalette::HighlightedText));
                if (range.length > 0)
                    selections.append(range);
            }
            layout.draw(&painter, QPointF(left, y - top), selections);
            const QTextLine last = layout.lineAt(layout.lineCount() - 1);
            y += last.y() + last.height() - top;
        }
        skip = 0;
        if (next <= start)
            break;
        start = next;
    }
}

// Returns the text of the rows in view by the same walk as painting. A cropped line gives only its
// laid-out part.
QStringList TextView::VisibleRows()
{
    QStringList rows;
    const int count = VisibleRowCount();
    int skip = fTopRow;
    for (int64_t start = fTop; start < fPager.Size() && rows.size() < count;) {
        const Laid laid = LayOut(start);
        if (laid.partial)
            break;
        const QTextLayout& layout = *laid.layout;
        const int64_t next = laid.next;
        for (int i = skip; i < layout.lineCount() && rows.size() < count; ++i) {
            const QTextLine line = layout.lineAt(i);
            rows.append(layout.text().mid(line.textStart(), line.textLength()));
        }
        skip = 0;
        if (next <= start)
            break;
        start = next;
    }
    return rows;
}

// ---------------------------------------------------------------- screen readers

TextView::ScreenLines TextView::Screen()
{
    ScreenLines screen;
    if (fLoading)
        return screen;
    // The text starts at a fixed place at or before the top line (the line that
    // holds the last multiple of kReaderPage), so that the top line's offset moves
    // as the view scrolls: a reader takes a caret told to stay where it was for
    // no move at all.
    const uint64_t before = fPager.Misses();
    int64_t first = fPager.LineStart(fTop - fTop % kReaderPage);
    if (fPager.Misses() != before || first > fTop)
        first = fTop;
    const int count = VisibleRowCount();
    int rows = 0;
    // Taken anew, because a miss while looking for the first line has been dealt with and must not
    // end the loop below.
    const uint64_t misses = fPager.Misses();
    for (int64_t start = first; start < fPager.Size() && rows < count;) {
        int64_t next = start;
        // The whole line, also of a line laid out only around the part in view.
        const QString line = TextPager::DisplayText(fPager.Line(start, &next));
        if (fPager.Misses() != misses)
            break;
        if (!screen.starts.empty())
            screen.text += '\n';
        // `starts` and `offsets` run in parallel and both ascend, which the binary searches in
        // OffsetOf and SpotOf rely on.
        screen.starts.push_back(start);
        screen.offsets.push_back(int(screen.text.size()));
        screen.text += line;
        // Lines before the top do not use up the screen, and the top line counts only its rows
        // from fTopRow on.
        if (start >= fTop)
            rows += RowsOf(start) - (start == fTop ? fTopRow : 0);
        if (next <= start)
            break;
        start = next;
    }
    return screen;
}

// Turns a file position into an offset in the screen's text, moving positions outside to the
// nearest end. For lines "abc" and "de" the offsets are 0 and 4, the first line ends at 3, and an
// index of 9 in it also gives 3.
int TextView::OffsetOf(const ScreenLines& screen, Spot spot)
{
    if (screen.starts.empty() || spot.line < screen.starts.front())
        return 0;
    const auto it = std::upper_bound(screen.starts.begin(), screen.starts.end(), spot.line);
    const size_t i = size_t(it - screen.starts.begin()) - 1;
    const int lineEnd = i + 1 < screen.offsets.size() ? screen.offsets[i + 1] - 1 : int(screen.text.size());
    if (screen.starts[i] != spot.line)
        return lineEnd; // past the screen's last line
    return std::clamp(screen.offsets[i] + spot.index, screen.offsets[i], lineEnd);
}

// The reverse of OffsetOf: with "abc" and "de", offset 5 is index 1 of the second line. The first
// offset is 0 and the search value is at least 0, so the search never returns the beginning.
TextView::Spot TextView::SpotOf(const ScreenLines& screen, int offset)
{
    if (screen.starts.empty())
        return Spot{};
    const auto it = std::upper_bound(screen.offsets.begin(), screen.offsets.end(), std::max(0, offset));
    const size_t i = size_t(it - screen.offsets.begin()) - 1;
    const int lineEnd = i + 1 < screen.offsets.size() ? screen.offsets[i + 1] - 1 : int(screen.text.size());
    return {screen.starts[i], std::min(offset, lineEnd) - screen.offsets[i]};
}

QString TextView::ScreenText()
{
    return Screen().text;
}

// The caret is where the user or a screen reader last put it, as long as that line is part of the
// screen text; otherwise it is the start of the top row.
int TextView::ScreenCaret()
{
    const ScreenLines screen = Screen();
    if (screen.starts.empty())
        return 0;
    if (fReaderCaret.line >= screen.starts.front() && fReaderCaret.line <= screen.starts.back())
        return OffsetOf(screen, fReaderCaret);
    // The top row's start (a wrapped line may show from one of its later rows).
    int index = 0;
    if (fTopRow > 0) {
        const Laid& laid = LayOut(fTop);
        if (fTopRow < laid.layout->lineCount())
            index = laid.firstColumn + laid.layout->lineAt(fTopRow).textStart();
    }
    return OffsetOf(screen, Spot{fTop, index});
}

bool TextView::ScreenSelection(int* start, int* end)
{
    const auto [first, last] = Selection();
    if (first.line < 0 || first == last)
        return false;
    const ScreenLines screen = Screen();
    *start = OffsetOf(screen, first);
    *end = OffsetOf(screen, last);
    // Both ends of a selection wholly above or below the screen text fall on the same offset,
    // which counts as no selection here.
    return *end > *start;
}

// The offsets may come in either order; the caret goes to the later one.
void TextView::SelectScreenText(int start, int end)
{
    const ScreenLines screen = Screen();
    if (screen.starts.empty())
        return;
    fAnchor = SpotOf(screen, std::min(start, end));
    fCaret = fReaderCaret = SpotOf(screen, std::max(start, end));
    viewport()->update();
    ScreenChangedLater();
}

QRect TextView::ScreenCharacterRect(int offset)
{
    const ScreenLines screen = Screen();
    if (screen.starts.empty())
        return {};
    const Spot spot = SpotOf(screen, offset);
    const qreal left = kMargin - horizontalScrollBar()->value();
    qreal y = 0;
    int skip = fTopRow;
    for (int64_t start : screen.starts) {
        const Laid laid = LayOut(start);
        const QTextLayout& layout = *laid.layout;
        if (start == spot.line) {
            // From an index in the whole line to one in the cropped layout, held inside its text.
            const int index = std::clamp(spot.index - laid.firstColumn, 0, int(layout.text().size()));
            const QTextLine line = layout.lineForTextPosition(index);
            if (!line.isValid())
                return {};
            const qreal x = line.cursorToX(index);
            // The position after the last character has no width of its own and gets one pixel.
            const qreal next = index < layout.text().size() ? line.cursorToX(index + 1) : x + 1;
            const qreal top = y + line.y() - (skip > 0 ? layout.lineAt(skip).y() : 0);
            return QRectF(left + x, top, std::max<qreal>(1, next - x), line.height()).toAlignedRect();
        }
        for (int i = skip; i < layout.lineCount(); ++i)
            y += layout.lineAt(i).height();
        skip = 0;
    }
    return {};
}

// Gives -1 outside the viewport; inside, a point below the text gives the end of the last line
// found there.
int TextView::ScreenOffsetAt(QPoint point)
{
    if (!viewport()->rect().contains(point))
        return -1;
    return OffsetOf(Screen(), SpotAt(point));
}

// Brings the line holding the offset to the top, starting at its first row, or as near to the top
// as the end of the file allows.
void TextView::ScrollToScreenOffset(int offset)
{
    const ScreenLines screen = Screen();
    if (screen.starts.empty())
        return;
    ForgetPending();
    SetTop(Clamp({SpotOf(screen, offset).line, 0}));
}

// Several changes in one turn of the event loop make a single report. Nothing is queued unless
// accessibility is active, which spares building the screen text on each scroll step.
void TextView::ScreenChangedLater()
{
    if (fReportQueued || !QAccessible::isActive())
        return;
    fReportQueued = true;
    QMetaObject::invokeMethod(this, &TextView::ReportScreen, Qt::QueuedConnection);
}

// Compares the screen with what was last reported and sends only the differences. The text goes
// first, because the selection and caret offsets count in the new text.
void TextView::ReportScreen()
{
    // Cleared at the start, so a change made while this runs can queue another report.
    fReportQueued = false;
    const QString text = ScreenText();
    const int caret = ScreenCaret();
    std::pair<int, int> selection{0, 0};
    // No selection is reported as an empty range at the caret, so a moving caret also changes the
    // range.
    if (!ScreenSelection(&selection.first, &selection.second))
        selection = {caret, caret};
    const bool textChanged = text != fReportedText;
    if (textChanged) {
        QAccessibleTextUpdateEvent update(this, 0, fReportedText, text);
        QAccessible::updateAccessibility(&update);
        fReportedText = text;
    }
    if (selection != fReportedSelection) {
        QAccessibleTextSelectionEvent select(this, selection.first, selection.second);
        select.setCursorPosition(caret);
        QAccessible::updateAccessibility(&select);
        fReportedSelection = selection;
    }
    // A new screen moves the caret to its top line even where the offset stays.
    if (textChanged || caret != fReportedCaret) {
        QAccessibleTextCursorEvent moved(this, caret);
        QAccessible::updateAccessibility(&moved);
        fReportedCaret = caret;
    }
}
