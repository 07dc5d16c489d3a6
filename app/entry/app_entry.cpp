// The application library's entry point, run by the engine once the host's window and channels exist.
// Until the shell is built it shows an empty root view in the window titled "Brindel Glimmerhold".
#include "engine/engine_context.h"

#include <QQuickItem>

extern "C" void tl_app_main(tl::EngineContext* context) {
    context->view().setTitle(QStringLiteral("Brindel Glimmerhold"));
    context->view().setRootItem(new QQuickItem);
}
