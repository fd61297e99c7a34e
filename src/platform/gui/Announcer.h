// Says a short message to a screen reader, as a desktop notification does: a
// widget of no size with the notification role, named by the message and shown
// anew for each one (readers speak a notification when it shows). Nothing is
// drawn; without a reader it costs a name and a show.
#pragma once
#include <QWidget>

class Announcer : public QWidget {
public:
    explicit Announcer(QWidget* parent);
    void Say(const QString& message);
};
