// The search form. "Query" turns the form into a search (QueryForm/BuildQuery),
// runs it on the worker pool and streams what it finds to the main window
// as ID_QUERY_RESULTS messages; the focused pane shows them. While a search runs
// the button reads "Stop". The window stays open after a search so the user can
// refine it and search again; "Stop" and a new search end the one running,
// while closing the form lets it finish into its pane. At the end, files whose
// content could not be read are reported once.
//
// Results messages: "QueryString" (the predicate text), int64 "QueryId" (one
// per search), "ref" (the entries of this batch, repeated); bool "Start" on the
// first one of a search (it carries no entries), and bool "Final" on the last
// one, with int64 "Unreadable".
#pragma once
#include "platform/Message.h"
#include "query/QueryForm.h"

#include <QDialog>

#include "platform/Worker.h"

#include <memory>

class AdvancedView;
class GeneralView;
class LoadSaveView;
class QPushButton;
class QTabWidget;
class QuerySearch;

class QueryWindow : public QDialog, public Handler {
    Q_OBJECT
public:
    static constexpr int kWidth = 440;
    static constexpr int kHeight = 212;
    static constexpr uint32_t kSearchEnded = FourCC('q', 'r', 'E', 'n');

    // Centred on `frame` (the main window's bounds); `owner` receives the results.
    QueryWindow(const QRect& frame, Handler* owner, QWidget* parent = nullptr);
    ~QueryWindow() override;

    void MessageReceived(Message* message) override;
    // The form as the controls hold it now.
    QueryForm Form() const;
    // Builds the search from the form and starts it (alerts when there is nothing to search).
    void GetResults();
    void StopSearch();
    bool Searching() const { return fSearch != nullptr; }
    // Searches these folders instead of the volumes the form names (a search
    // of one tree; the tests use it to stay inside their fixture).
    void SetSearchRoots(std::vector<std::string> roots) { fRoots = std::move(roots); }

    GeneralView* General() const { return fGeneral; }
    AdvancedView* Advanced() const { return fAdvanced; }
    QPushButton* QueryButton() const { return fQuery; }

private:
    void DateBoxToggled(QObject* source, bool on);
    void EndSearch();

    Handler* fOwner;
    QTabWidget* fTabs;
    GeneralView* fGeneral;
    AdvancedView* fAdvanced;
    LoadSaveView* fLoadSave;
    QPushButton* fQuery;
    QPushButton* fCancel;
    QPushButton* fHelp;
    std::shared_ptr<QuerySearch> fSearch; // the running search; GUI thread only
    CancelToken fJob;
    int64_t fQueryId = 0;
    std::vector<std::string> fRoots; // instead of the volumes, when set
};
