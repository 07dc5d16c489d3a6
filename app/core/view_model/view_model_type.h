#pragma once

#include <QMetaObject>
#include <QString>

#include <type_traits>
#include <typeindex>
#include <typeinfo>

namespace tl {

// True when T declares Q_OBJECT itself, so that its meta-object carries its own class name.
template <typename T>
inline constexpr bool kDeclaresQObject =
    std::is_same_v<decltype(&T::qt_metacall), int (T::*)(QMetaObject::Call, int, void**)>;

// A class name without its namespaces: "tl::LibraryHost" -> "LibraryHost".
QString shortClassName(const char* qualifiedName);

// One view-model class: the key of its store and the name that messages show for it.
struct ViewModelType {
    std::type_index id;
    QString name;

    template <typename T>
    static const ViewModelType& of() {
        static_assert(kDeclaresQObject<T>, "a view-model class declares Q_OBJECT, which names it");
        static const ViewModelType type{std::type_index(typeid(T)), shortClassName(T::staticMetaObject.className())};
        return type;
    }
};

}  // namespace tl
