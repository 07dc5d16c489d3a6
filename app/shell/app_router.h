#pragma once

#include "app/core/view_model/route_pause_provider.h"
#include "app/shell/route_table.h"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <array>
#include <memory>
#include <vector>

namespace tl {

// One page of a navigator: the screen of one location.
class RoutedPage : public tl::Route {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString location READ location CONSTANT)
    Q_PROPERTY(QString screen READ screen CONSTANT)
    Q_PROPERTY(QVariantMap arguments READ arguments CONSTANT)

public:
    RoutedPage(QString location, RoutedScreen screen);
    const QString& location() const { return location_; }
    const QString& screen() const { return screen_.screen; }
    const QVariantMap& arguments() const { return screen_.arguments; }

private:
    QString location_;
    RoutedScreen screen_;
};

// The stack of pages of one navigator, bottom first, as a list model whose one role "page" is the page. A
// push or pop tells the route observer; replacing the stack does not. Every change comes to the views as rows
// removed and inserted, never as a reset.
class PageStack : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the router")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using QAbstractListModel::QAbstractListModel;
    ~PageStack() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(pages_.size()); }
    RoutedPage* top() const { return pages_.empty() ? nullptr : pages_.back().get(); }
    // `under` is the page below the first one (the shell's page for the viewer), told about as the page
    // that a push covers and a pop uncovers.
    void push(std::unique_ptr<RoutedPage> page, Route* under = nullptr);
    // Gives false when the stack holds `keep` pages or fewer.
    bool pop(Route* under = nullptr, int keep = 1);
    // Puts `pages` in place of the stack's pages: the rows of the old pages are removed, then those of the new
    // ones inserted.
    void replace(std::vector<std::unique_ptr<RoutedPage>> pages);

Q_SIGNALS:
    void countChanged();

private:
    std::vector<std::unique_ptr<RoutedPage>> pages_;
};

// The application's router: the shell's eight branches, each with its own stack, and the viewer on top of
// the shell. "go" replaces the current location; "push" puts a screen on top of it to be popped later.
class AppRouter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made at start-up")
    Q_PROPERTY(int currentBranch READ currentBranch NOTIFY currentBranchChanged)
    Q_PROPERTY(QString location READ location NOTIFY locationChanged)
    Q_PROPERTY(tl::PageStack* viewer READ viewer CONSTANT)
    Q_PROPERTY(tl::Route* shellRoute READ shellRoute CONSTANT)

public:
    // Starts at "/".
    explicit AppRouter(QObject* parent = nullptr);

    int currentBranch() const { return currentBranch_; }
    // The location on top: the viewer's when it is open, else the current branch's.
    QString location() const;
    PageStack* viewer() { return &viewer_; }
    Route* shellRoute() { return &shellRoute_; }

    Q_INVOKABLE tl::PageStack* branch(int index);
    // Shows `location` in place of the current one; false (and nothing changes) when no route matches it.
    Q_INVOKABLE bool go(const QString& location);
    // Puts the screen of `location` on top of its navigator; false when no route matches it.
    Q_INVOKABLE bool push(const QString& location);
    // Takes the top screen away: the viewer first, else the current branch's top unless it is its only one.
    Q_INVOKABLE bool pop();
    // Shows branch `index` at its remembered location, or at its initial one when asked or never shown.
    Q_INVOKABLE void goBranch(int index, bool initialLocation = false);

Q_SIGNALS:
    void currentBranchChanged();
    void locationChanged();

private:
    // The pages of `location` within its branch: its parent's page, then its own.
    static std::vector<std::unique_ptr<RoutedPage>> pagesOf(const QString& location, const RoutedScreen& screen);
    // Pops every page of the viewer.
    void closeViewer();
    // Where the router stands, to tell afterwards what a step changed.
    struct Place {
        int branch;
        QString location;
    };
    Place place() const { return {currentBranch_, location()}; }
    // Emits the change signals of what differs from `before`, once the step is done.
    void tellChanges(const Place& before);

    Route shellRoute_;
    std::array<PageStack, kShellBranchCount> branches_;
    PageStack viewer_;
    int currentBranch_ = 0;
};

}  // namespace tl
