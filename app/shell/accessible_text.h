#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace tl {

// What the views hand the desktop's accessibility bus besides the shown text. A control's text may carry
// mnemonic markers ("&Open", "Send && Receive") that the control draws as underlines or a single "&"; its
// accessible name is the text as shown.
class AccessibleText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // `text` as a control shows it: "&&" is one "&", and a "&" that marks the next character goes.
    Q_INVOKABLE static QString withoutMnemonics(const QString& text);
};

}  // namespace tl
