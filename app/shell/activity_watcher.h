#pragma once

// The item around the routed content that notices the user's pointer input on it.

#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace tl {

// Sees every mouse, wheel and touch event that reaches an item inside it, the pointer moving over it and every
// key pressed in its window, and lets each through unchanged; `activity` tells of each.
class ActivityWatcher : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit ActivityWatcher(QQuickItem* parent = nullptr);

Q_SIGNALS:
    void activity();

protected:
    bool childMouseEventFilter(QQuickItem* item, QEvent* event) override;
    void hoverMoveEvent(QHoverEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QQuickWindow> window_;
};

}  // namespace tl
