/*
 * Answers a screen reader's questions about a TextView by passing those on text, caret, selection
 * and geometry to the view's own methods. Offsets are positions in the string ScreenText returns,
 * so they hold only until that string changes. No text is kept here; it is fetched again whenever
 * it is needed. Install registers the factory through which Qt gets one of these objects for a
 * view.
 */
#include "info/TextViewAccessible.h"

#include "info/TextView.h"

#include <algorithm>

namespace {
QAccessibleInterface* Factory(const QString& className, QObject* object)
{
    // Null lets Qt go on to its other factories and then to the object's base classes.
    if (className == QLatin1String(TextView::staticMetaObject.className()))
        if (auto* view = qobject_cast<TextView*>(object))
            return new TextViewAccessible(view);
    return nullptr;
}
} // namespace

TextViewAccessible::TextViewAccessible(TextView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

void TextViewAccessible::Install()
{
    static const bool installed = [] {
        QAccessible::installFactory(Factory);
        return true;
    }();
    (void)installed;
}

TextView* TextViewAccessible::View() const
{
    // The cast needs no check, since the constructor accepts nothing but a TextView.
    return static_cast<TextView*>(widget());
}

void* TextViewAccessible::interface_cast(QAccessible::InterfaceType type)
{
    // Qt reaches the text methods through this cast; requests for other interfaces stay with the
    // base class.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TextViewAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    return state;
}

void TextViewAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex == 0)
        View()->ScreenSelection(startOffset, endOffset);
}

int TextViewAccessible::selectionCount() const
{
    int start = 0, end = 0;
    return View()->ScreenSelection(&start, &end) ? 1 : 0;
}

void TextViewAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void TextViewAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0) {
        // An empty range at the caret drops the selection and leaves the caret where it is.
        const int caret = View()->ScreenCaret();
        View()->SelectScreenText(caret, caret);
    }
}

void TextViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0)
        View()->SelectScreenText(startOffset, endOffset);
}

int TextViewAccessible::cursorPosition() const
{
    return View()->ScreenCaret();
}

void TextViewAccessible::setCursorPosition(int position)
{
    View()->SelectScreenText(position, position);
}

QString TextViewAccessible::text(int startOffset, int endOffset) const
{
    const QString all = View()->ScreenText();
    // The end is settled first because std::clamp needs its upper bound not to be below 0. With 10
    // characters, (4, -1) gives the last six and (12, 20) gives an empty string.
    if (endOffset < 0 || endOffset > all.size())
        endOffset = int(all.size());
    startOffset = std::clamp(startOffset, 0, endOffset);
    return all.mid(startOffset, endOffset - startOffset);
}

int TextViewAccessible::characterCount() const
{
    return int(View()->ScreenText().size());
}

QRect TextViewAccessible::characterRect(int offset) const
{
    const QRect box = View()->ScreenCharacterRect(offset);
    if (box.isNull())
        return {};
    // The view measures from its viewport, while accessibility works in screen coordinates.
    return QRect(View()->viewport()->mapToGlobal(box.topLeft()), box.size());
}

int TextViewAccessible::offsetAtPoint(const QPoint& point) const
{
    return View()->ScreenOffsetAt(View()->viewport()->mapFromGlobal(point));
}

void TextViewAccessible::scrollToSubstring(int startIndex, int)
{
    View()->ScrollToScreenOffset(startIndex);
}

QString TextViewAccessible::attributes(int, int* startOffset, int* endOffset) const
{
    // One look for the whole text (the escapes' grey is not an attribute a reader names).
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}
