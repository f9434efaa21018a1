#pragma once

#include <QIcon>
#include <QString>

class QWidget;

// The program's folder (the folder of its executable); tests may point it elsewhere.
QString programFolder();
void setProgramFolder(const QString& folder); // empty restores the executable's folder

// Skin file beside the program; when present the main window turns button face and
// takes the style sheet.
void ApplySkin(QWidget* mainWindow);
void RecolorControls(QWidget* window);
// Cuts the product title at word boundaries to at most 40 characters and makes it
// the application title.
void ShortenTitle();
QString shortenTitle(const QString& title);

QIcon applicationIcon();
// Loads HAND-M.CUR beside the program as the window's custom pointer, if present.
void loadHandCursor(QWidget* window);

// Pointer feedback: the hand over the given push buttons, the default pointer over
// the window's background and the given frames; never replaces a busy pointer.
void installPointerFeedback(QWidget* window, const QList<QWidget*>& buttons,
                            const QList<QWidget*>& restoreAreas);
void setBusyPointer(QWidget* window, bool busy);
