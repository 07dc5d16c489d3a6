/*
 * Cuts a class name after its last "::"; a name without one comes back whole.
 */
#include "app/core/view_model/view_model_type.h"

namespace tl {

QString shortClassName(const char* qualifiedName) {
    const QString name = QString::fromLatin1(qualifiedName);
    const qsizetype separator = name.lastIndexOf(QLatin1String("::"));
    return separator < 0 ? name : name.mid(separator + 2);
}

}  // namespace tl
