// A pane in a top-level window that records the messages the list sends upwards,
// for widget tests of the lists.
#pragma once
#include "panes/DirPane.h"
#include "panes/DirView.h"
#include "platform/Message.h"
#include "support/PaneTestUtil.h"

#include <QWidget>

#include <string>
#include <vector>

struct PaneFixture {
    testsupport::RecordingWindow window;
    DirPane* pane = nullptr;

    explicit PaneFixture(const std::string& path)
    {
        window.resize(700, 500);
        pane = new DirPane(path.c_str(), "pane1", "1", &window);
        pane->setGeometry(0, 0, 700, 500);
        window.show();
        testsupport::WaitForListing(pane->GetDirView());
        pane->GetDirView()->setFocus();
    }
    DirView* List() const { return pane->GetDirView(); }
    // Selects the row named `name` and opens it as Enter does.
    void Open(const std::string& name)
    {
        List()->Select(List()->FindItem(name));
        List()->Invoke();
        testsupport::WaitForListing(List());
    }
    std::string Selected() const
    {
        const DirListItem* row = List()->ItemAt(List()->CurrentSelection());
        return row ? row->GetEntryName() : std::string();
    }
};
