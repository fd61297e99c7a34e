/*
 * Runs the query form: it lays out the pages and buttons, reads the controls into a QueryForm, and
 * starts or stops a search on the shared worker pool. The worker reports through messages alone:
 * results go to the owner, and a closing kSearchEnded comes back to this window. Each search has
 * an id, carried by those messages, and fQueryId holds the one this window is waiting for, or 0
 * when idle. A late message from an earlier search is recognised by its id and ignored.
 */
#include "query/QueryWindow.h"

#include "platform/Entry.h"
#include "platform/MessageCodes.h"
#include "platform/gui/FormWindow.h"
#include "query/QuerySearch.h"
#include "query/QueryViews.h"
#include "settings/Common.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>

#include <atomic>

namespace {
using formwindow::kInset;
using formwindow::kButtonColumn;
// Shared by all query windows, so two forms never hand out the same id. Counting starts at 1
// because EndSearch uses 0 for no search.
std::atomic<int64_t> gNextQueryId{1};

uint32_t CodeOf(const QComboBox* menu)
{
    return uint32_t(menu->currentData().toUInt());
}

// toStdString gives UTF-8, and NameTerm compares bytes, so a name matches only when its encoding
// is the same on disk.
std::string Bytes(const QLineEdit* field)
{
    return field->text().toStdString();
}

// Start, batch and final messages all begin with these two fields, so a receiver can tell which
// search each belongs to.
Message ResultsMessage(int64_t id, const std::string& predicate)
{
    Message message(ID_QUERY_RESULTS);
    message.AddString("QueryString", predicate);
    message.AddInt64("QueryId", id);
    return message;
}
} // namespace

QueryWindow::QueryWindow(const QRect& frame, Handler* owner, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      fOwner(owner)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle("Pantrel");

    auto* container = new QWidget(this);
    container->setObjectName("QueryContainer");
    formwindow::PaintPanel(container);
    fTabs = new QTabWidget(container);
    fTabs->setObjectName("tab_view");
    const QSize tabs(kWidth - 2 * kInset - kButtonColumn, kHeight - 2 * kInset);
    fTabs->resize(tabs);
    // A temporary parent, sized before the views are made, because GeneralView reads its parent's
    // width in its constructor.
    auto* page = new QWidget;
    page->resize(tabs.width() - 8, tabs.height() - 30);
    fGeneral = new GeneralView(page);
    fAdvanced = new AdvancedView(page);
    fLoadSave = new LoadSaveView(page);
    fTabs->addTab(fGeneral, "General");
    fTabs->addTab(fAdvanced, "Advanced");
    fTabs->addTab(fLoadSave, "Load/Save");
    // addTab has moved the views to the tab widget by now; deleted any earlier, the page would
    // take them with it.
    delete page;

    // 440 x 212, or just enough more that nothing is cut off in this font.
    QPoint buttonAt = formwindow::LayOut(this, container, fTabs, frame, QSize(kWidth, kHeight));
    auto makeButton = [&](const char* label, const char* name, uint32_t code) {
        return formwindow::AddButton(container, &buttonAt, label, name, this, code);
    };
    fQuery = makeButton("Query", "StartQuery", ID_QUERY_START);
    fCancel = makeButton("Cancel", "CancelQuery", B_QUIT_REQUESTED);
    fHelp = makeButton("Help", "Help", ID_QUERY_HELP);
    // Enter in a field then presses this button, which also stops a search while one runs.
    fQuery->setDefault(true);

    // At most one of the two date criteria is checked.
    for (QCheckBox* box : {fAdvanced->DateBetween(), fAdvanced->NotOlderThan()}) {
        connect(box, &QCheckBox::toggled, this, [this, box](bool on) { DateBoxToggled(box, on); });
    }

    show();
    raise();
    activateWindow(); // keys go to the form, not to the pane that asked for it
    fGeneral->NameField()->setFocus();
}

// Closing the form leaves a running search alone: its results keep reaching the
// pane that shows them. Only "Stop" and a new search end it.
QueryWindow::~QueryWindow() = default;


void QueryWindow::DateBoxToggled(QObject* source, bool on)
{
    // Unchecking the other box below fires this slot again with false, and this return ends it
    // there. It also lets both boxes be off.
    if (!on)
        return;
    QCheckBox* other = source == fAdvanced->DateBetween() ? fAdvanced->NotOlderThan() : fAdvanced->DateBetween();
    other->setChecked(false);
}

QueryForm QueryWindow::Form() const
{
    QueryForm form;
    form.nameOp = CodeOf(fGeneral->NameMenu());
    form.name = Bytes(fGeneral->NameField());
    // Read as 64 bits, since a device number may not fit the 32 bits of CodeOf.
    form.volume = dev_t(fGeneral->VolumeMenu()->currentData().toULongLong());
    form.findText = fGeneral->FindText()->isChecked();
    form.text = Bytes(fGeneral->TextField());
    form.dateBetween = fAdvanced->DateBetween()->isChecked();
    form.month1 = Bytes(fAdvanced->Date(0, 0));
    form.day1 = Bytes(fAdvanced->Date(0, 1));
    form.year1 = Bytes(fAdvanced->Date(0, 2));
    form.month2 = Bytes(fAdvanced->Date(1, 0));
    form.day2 = Bytes(fAdvanced->Date(1, 1));
    form.year2 = Bytes(fAdvanced->Date(1, 2));
    form.notOlderThan = fAdvanced->NotOlderThan()->isChecked();
    form.age = Bytes(fAdvanced->Age());
    form.ageUnit = CodeOf(fAdvanced->AgeUnits());
    form.fileSize = fAdvanced->FileSize()->isChecked();
    form.sizeOp = CodeOf(fAdvanced->SizeOperators());
    form.size = Bytes(fAdvanced->Size());
    form.sizeUnit = CodeOf(fAdvanced->SizeUnits());
    return form;
}

void QueryWindow::MessageReceived(Message* message)
{
    switch (message->what) {
    case ID_QUERY_START:
        if (Searching())
            StopSearch();
        else
            GetResults();
        break;
    case ID_QUERY_HELP:
        MsgBox(kNoQueryHelpText);
        break;
    case B_QUIT_REQUESTED:
        close();
        break;
    case kSearchEnded: {
        int64_t id = 0, unreadable = 0;
        message->FindInt64("QueryId", &id);
        message->FindInt64("Unreadable", &unreadable);
        // If search 5 was stopped and 6 started, the end of 5 can still arrive; acting on it would
        // drop search 6 and reset its button.
        if (id != fQueryId)
            break;
        // The form goes back to idle before the alert appears.
        EndSearch();
        if (unreadable > 0)
            MsgBox(std::to_string(unreadable) + (unreadable == 1 ? " file" : " files") + " could not be read");
        break;
    }
    default:
        break;
    }
}

// Validates first and touches the running search only once there is a request, so a rejected form
// changes nothing but the alerts shown.
void QueryWindow::GetResults()
{
    std::vector<std::string> alerts;
    std::optional<QueryRequest> request = BuildQuery(Form(), time(nullptr), &alerts);
    for (const auto& text : alerts)
        MsgBox(text);
    if (!request)
        return;
    // Roots set on this window replace the ones the form's volume choice gave.
    if (!fRoots.empty())
        request->roots = fRoots;
    StopSearch();

    const int64_t id = gNextQueryId.fetch_add(1);
    const std::string predicate = request->expression.Predicate();
    fQueryId = id;
    fSearch = std::make_shared<QuerySearch>(request->expression, request->roots, request->text);
    fQuery->setText("Stop");
    // The pane empties and shows the predicate at once; rows follow in batches.
    Message start = ResultsMessage(id, predicate);
    start.AddBool("Start", true);
    PostMessage(fOwner, start);

    Handler* owner = fOwner;
    Handler* self = this;
    // The job's token stops the search (StopSearch, and quitting).
    fJob = CancelToken();
    fSearch->StopWith(fJob);
    // The job holds its own reference to the search, so EndSearch can drop fSearch while the walk
    // is still finishing. The other captures are copies for the same reason: this code runs on
    // another thread and must not read the window's members.
    WorkerPool::Shared().Run(fJob, [search = fSearch, owner, self, id, predicate](const CancelToken&) {
        QueryOutcome outcome = search->Run([&](std::vector<QueryFound>&& found) {
            Message batch = ResultsMessage(id, predicate);
            for (const auto& entry : found) {
                entry_ref ref;
                // An entry that cannot be turned into a ref is left out of the batch.
                if (RefForPath(entry.path, &ref) == B_OK)
                    batch.AddRef("ref", ref);
            }
            PostMessage(owner, batch);
        });
        Message last = ResultsMessage(id, predicate);
        // Run returns only after its walkers have joined and the last batch is flushed, so this is
        // posted after every batch, also when the search was stopped.
        last.AddBool("Final", true);
        last.AddInt64("Unreadable", outcome.unreadable);
        PostMessage(owner, last);
        Message ended(kSearchEnded);
        ended.AddInt64("QueryId", id);
        // A stopped search reports 0 here, which suppresses the alert; the owner still receives
        // the actual count.
        ended.AddInt64("Unreadable", outcome.stopped ? 0 : outcome.unreadable);
        PostMessage(self, ended);
    });
}

// Never waits for the walk: it ends by itself soon after, and what it still
// posts goes to a search no one shows (or to a window that is gone).
void QueryWindow::StopSearch()
{
    fJob.Cancel();
    EndSearch();
}

// Only resets the form and cancels nothing, so it serves both a search that ended by itself and
// StopSearch, which cancels first.
void QueryWindow::EndSearch()
{
    fSearch.reset();
    fQueryId = 0;
    fQuery->setText("Query");
}
