#pragma once
// How the server dialogs mark a port that a connection will not accept (not a
// whole number from 1 to 65535): red text, a tool tip, and the property
// kPortMarkedProperty set on the widget. Nothing is refused.

#include <QString>

class QLabel;
class QWidget;

namespace quillet {

inline constexpr const char* kPortMarkedProperty = "quilletPortMarked";
inline const QString kPortMarkText = QStringLiteral("Not a usable port: a port is a whole number from 1 to 65535.");

// Marks or unmarks `w`.
void MarkPort(QWidget* w, bool marked);
bool IsPortMarked(const QWidget* w);

// The hidden label "lblPortWarning" that shows kPortMarkText in red under a
// dialog's port, for the dialog to show while the port is marked.
QLabel* NewPortWarningLabel(QWidget* parent);

}  // namespace quillet
