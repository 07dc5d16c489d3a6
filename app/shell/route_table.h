#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace tl {

// The branches of the shell, in the order of their index; each keeps its own stack of screens.
enum class ShellBranch { library, transfers, devices, settings, trash, imported, peers, privateSpace };
inline constexpr int kShellBranchCount = 8;

// The top location of a branch: "/", "/transfers", ...
QString branchLocation(int branch);

// One screen of a location: its name, the branch it lives in (none for the viewer, which covers the shell)
// and the values its route gives it, keyed by the screen's parameter names.
struct RoutedScreen {
    QString screen;
    std::optional<int> branch;
    QVariantMap arguments;
    // The location of this screen's parent route, when it is a child route: "/" for "/albums".
    std::optional<QString> parentLocation;

    bool operator==(const RoutedScreen&) const = default;
};

// The screen that `location` (a path with an optional query) shows, or none when no route matches.
std::optional<RoutedScreen> matchLocation(const QString& location);

// The locations the application builds for other screens.
// "/peers?chat=" and the peer key as a query component (a space as "+").
QString conversationLocation(const QString& peerKey);
// "/peers/batch/" and the batch id as a URI component (a space as "%20").
QString receivedBatchLocation(const QString& batchId);

// Which items the viewer pages through.
struct ViewerScope {
    std::optional<QString> album = std::nullopt;
    bool trash = false;
    bool imported = false;
    bool privateSpace = false;
};
// "/viewer/" and the item key ("<device id>/<asset id>") as a URI component, then the scope's query.
QString viewerLocation(const QString& itemKey, const ViewerScope& scope = {});

}  // namespace tl
