#pragma once

namespace tl {

// Hands every error that escapes an event handler or posted work, which the engine's application object catches,
// to the framework slot (`reportFrameworkError`) under the label `kEventDeliveryLibrary`. Called once at start-up,
// beside `installUncaughtErrorHooks`.
void installEventDeliveryHook();

}  // namespace tl
