// Tells a screen reader what marking did in a list, once the key that did it
// is done: the checked change of the rows on screen it touched, and in words
// what changed and the footer's totals. GUI thread only.
#pragma once
#include <QObject>

class Announcer;
class DirView;

class MarkSpeaker : public QObject {
    Q_OBJECT
public:
    explicit MarkSpeaker(DirView& list);
    // Rows first..last changed their marks (DirModel::marksToggled).
    void Later(int first, int last);

private:
    void Speak();

    DirView& fList;
    int fFirst = -1; // the rows touched since the last time it spoke, -1 none
    int fLast = -1;
    Announcer* fAnnouncer = nullptr;
};
