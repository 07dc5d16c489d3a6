/*
 * Forwards window requests to one engine view, held through a QPointer so that calls turn into
 * nothing once the view is destroyed. Frame brightness takes another path: it goes to the X server
 * as a window property over Qt's own xcb connection, and is skipped where Qt does not run on X11.
 */
#include "app/shell/window_manager.h"

#include "engine/engine_view.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

namespace tl {
namespace {

// Sets the X11 window property that desktop window managers read for a window's dark or light frame.
void setX11FrameVariant(QWindow& window, FrameBrightness brightness) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* connection = x11->connection();
    static constexpr char kVariant[] = "_GTK_THEME_VARIANT";
    static constexpr char kUtf8[] = "UTF8_STRING";
    const auto atom = [connection](const char* atomName, uint16_t length) {
        // The 0 asks the server to create an atom it does not know yet, so XCB_ATOM_NONE here
        // stands for a failed request, whose reply is null.
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, length, atomName), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);  // NOLINT: xcb replies are malloc'ed
        return found;
    };
    // Atom names are sent with a counted length, without the terminating null: 18 bytes for
    // _GTK_THEME_VARIANT.
    const xcb_atom_t variant = atom(kVariant, sizeof(kVariant) - 1);
    const xcb_atom_t utf8 = atom(kUtf8, sizeof(kUtf8) - 1);
    if (variant == XCB_ATOM_NONE || utf8 == XCB_ATOM_NONE) return;
    const QByteArray value = name(brightness).toLatin1();
    // Format 8 makes the length a count of bytes: 4 for "dark", 5 for "light".
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(window.winId()), variant, utf8, 8,
                        uint32_t(value.size()), value.constData());
    // xcb queues requests on the client side; without the flush the change could wait until
    // something else sends the queue.
    xcb_flush(connection);
}

}  // namespace

QString name(FrameBrightness brightness) {
    return brightness == FrameBrightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

WindowManager::WindowManager(EngineView& view) : view_(&view) {}

void WindowManager::setMinimumSize(QSize logicalSize) {
    if (view_) view_->setMinimumSize(logicalSize);
}

void WindowManager::setPreventClose(bool prevent) {
    if (view_) view_->setPreventClose(prevent);
}

void WindowManager::addCloseListener(QObject* context, std::function<void()> listener) {
    // Qt drops the connection when `context` is destroyed, so a listener may capture it.
    if (view_) QObject::connect(view_, &EngineView::closeRequested, context, std::move(listener));
}

void WindowManager::close() {
    if (view_) view_->close();
}

void WindowManager::bringToFront() {
    if (!view_) return;
    // Clears the minimized bit alone, so a window that was also maximized comes back maximized.
    if (view_->windowStates() & Qt::WindowMinimized) view_->setWindowStates(view_->windowStates() & ~Qt::WindowMinimized);
    view_->show();
    view_->raise();
    view_->requestActivate();
}

void WindowManager::setTitle(const QString& title) {
    if (view_) view_->setTitle(title);
}

void WindowManager::setFrameBrightness(FrameBrightness brightness) {
    if (view_) setX11FrameVariant(*view_, brightness);
}

}  // namespace tl
