/*
 * Turns locations into pages and keeps them on one stack for each branch, with the viewer's stack
 * above them all. A navigation step matches the location first, notes where the router stands,
 * changes the stacks, and only then emits signals for what differs. The stacks own their pages and
 * report each change both to the views, as rows, and, for pushes and pops, to the route observer.
 * The shell's own route stands in as the page beneath the viewer's first one.
 */
#include "app/shell/app_router.h"

namespace tl {

RoutedPage::RoutedPage(QString location, RoutedScreen screen)
    : location_(std::move(location)), screen_(std::move(screen)) {}

PageStack::~PageStack() = default;

// The list is flat: a valid parent is a row, and rows have no children.
int PageStack::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant PageStack::data(const QModelIndex& index, int role) const {
    if (role != Qt::UserRole || !index.isValid() || index.row() >= count()) return {};
    return QVariant::fromValue(static_cast<QObject*>(pages_[std::size_t(index.row())].get()));
}

QHash<int, QByteArray> PageStack::roleNames() const { return {{Qt::UserRole, "page"}}; }

void PageStack::push(std::unique_ptr<RoutedPage> page, Route* under) {
    // Taken before the page is added, while the last entry is still the page about to be covered.
    Route* previous = pages_.empty() ? under : pages_.back().get();
    RoutedPage* pushed = page.get();
    beginInsertRows({}, count(), count());
    pages_.push_back(std::move(page));
    endInsertRows();
    Q_EMIT countChanged();
    globalRouteObserver().didPush(*pushed, previous);
}

bool PageStack::pop(Route* under, int keep) {
    // A branch pops with `keep` 1 and so never loses its last page; the viewer pops with 0 and can
    // close entirely.
    if (count() <= keep) return false;
    // The page is held here so that it outlives its row: the views and the observer still use it
    // below.
    std::unique_ptr<RoutedPage> popped = std::move(pages_.back());
    beginRemoveRows({}, count() - 1, count() - 1);
    pages_.pop_back();
    endRemoveRows();
    Q_EMIT countChanged();
    globalRouteObserver().didPop(*popped, pages_.empty() ? under : pages_.back().get());
    // The page's views go with the rows just removed, after the event loop has run their teardown.
    popped.release()->deleteLater();
    return true;
}

void PageStack::replace(std::vector<std::unique_ptr<RoutedPage>> pages) {
    const int before = count();
    // An empty stack has no rows to announce; the range would run from 0 to -1.
    if (!pages_.empty()) {
        beginRemoveRows({}, 0, count() - 1);
        // The stack has to be empty before endRemoveRows(), because the views may then ask for the
        // row count.
        std::vector<std::unique_ptr<RoutedPage>> removed = std::exchange(pages_, {});
        endRemoveRows();
        // The pages' views go with the rows just removed, after the event loop has run their teardown.
        for (auto& page : removed) page.release()->deleteLater();
    }
    if (!pages.empty()) {
        beginInsertRows({}, 0, int(pages.size()) - 1);
        pages_ = std::move(pages);
        endInsertRows();
    }
    // Two pages replaced by one emit this once; one page replaced by another emits nothing, as the
    // count is the same.
    if (count() != before) Q_EMIT countChanged();
}

AppRouter::AppRouter(QObject* parent) : QObject(parent) { go(branchLocation(0)); }

QString AppRouter::location() const {
    if (const RoutedPage* page = viewer_.top()) return page->location();
    const RoutedPage* page = branches_[std::size_t(currentBranch_)].top();
    // A branch that has not been shown yet has no page, so its initial location stands in.
    return page ? page->location() : branchLocation(currentBranch_);
}

PageStack* AppRouter::branch(int index) {
    if (index < 0 || index >= kShellBranchCount) return nullptr;
    return &branches_[std::size_t(index)];
}

std::vector<std::unique_ptr<RoutedPage>> AppRouter::pagesOf(const QString& location, const RoutedScreen& screen) {
    std::vector<std::unique_ptr<RoutedPage>> pages;
    // Just one level is added: the parent's own parent gets no page.
    if (screen.parentLocation) {
        const std::optional<RoutedScreen> parent = matchLocation(*screen.parentLocation);
        pages.push_back(std::make_unique<RoutedPage>(*screen.parentLocation, *parent));
    }
    pages.push_back(std::make_unique<RoutedPage>(location, screen));
    return pages;
}

bool AppRouter::go(const QString& location) {
    const std::optional<RoutedScreen> screen = matchLocation(location);
    if (!screen) return false;
    // Noted before any stack changes, for the comparison in tellChanges().
    const Place before = place();
    if (!screen->branch) {
        // The viewer that first covers the shell comes as a push, so that the shell is paused beneath it.
        if (viewer_.count() == 0) {
            viewer_.push(std::make_unique<RoutedPage>(location, *screen), &shellRoute_);
        } else {
            // The shell is already paused under the open viewer, so the pages are swapped without
            // telling the observer. Three stacked viewer pages become one.
            std::vector<std::unique_ptr<RoutedPage>> viewer;
            viewer.push_back(std::make_unique<RoutedPage>(location, *screen));
            viewer_.replace(std::move(viewer));
        }
    } else {
        closeViewer();
        currentBranch_ = *screen->branch;
        // The branch's earlier pages are dropped. A location with a parent leaves two pages, so
        // pop() leads to the parent even when it was never visited.
        branches_[std::size_t(currentBranch_)].replace(pagesOf(location, *screen));
    }
    tellChanges(before);
    return true;
}

bool AppRouter::push(const QString& location) {
    const std::optional<RoutedScreen> screen = matchLocation(location);
    if (!screen) return false;
    const Place before = place();
    if (!screen->branch) {
        viewer_.push(std::make_unique<RoutedPage>(location, *screen), &shellRoute_);
    } else {
        currentBranch_ = *screen->branch;
        branches_[std::size_t(currentBranch_)].push(std::make_unique<RoutedPage>(location, *screen));
    }
    tellChanges(before);
    return true;
}

bool AppRouter::pop() {
    const Place before = place();
    // The branch is tried only when the viewer had nothing to pop, so one call takes away at most
    // one page.
    const bool popped = viewer_.pop(&shellRoute_, 0) || branches_[std::size_t(currentBranch_)].pop();
    if (popped) tellChanges(before);
    return popped;
}

void AppRouter::closeViewer() {
    // Popped rather than dropped, so that the shell uncovered beneath is told and resumes.
    while (viewer_.pop(&shellRoute_, 0)) {}
}

void AppRouter::goBranch(int index, bool initialLocation) {
    if (index < 0 || index >= kShellBranchCount) return;
    // An empty stack means there is no remembered location, and go() fills it. Otherwise the
    // branch's stack is left alone, so a branch left with two pages comes back with both.
    if (initialLocation || branches_[std::size_t(index)].count() == 0) {
        go(branchLocation(index));
        return;
    }
    const Place before = place();
    closeViewer();
    currentBranch_ = index;
    tellChanges(before);
}

// Comparing once at the end keeps steps in between quiet: closing three viewer pages gives a
// single locationChanged, and no currentBranchChanged when the branch beneath is the same.
void AppRouter::tellChanges(const Place& before) {
    if (currentBranch_ != before.branch) Q_EMIT currentBranchChanged();
    if (location() != before.location) Q_EMIT locationChanged();
}

}  // namespace tl
