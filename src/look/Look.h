#pragma once

#include <QCursor>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

// The program's folder (the folder of its executable); tests may point it elsewhere.
QString programFolder();
void setProgramFolder(const QString& folder); // empty restores the executable's folder

// The product title: the main window's caption and the start of the application title.
QString productTitle();

// Skin file beside the program (x/o.cjs, a style sheet); when it is a regular file
// the main window and its option buttons, check boxes, frames and labels turn button
// face and the main window takes the style sheet. A skin that cannot be read throws
// RuntimeFailure after the recolouring.
void ApplySkin(QWidget* mainWindow);
// Button face on the window and its option buttons, check boxes, frames and labels.
void RecolorControls(QWidget* window);
// Cuts the product title at word boundaries to at most 40 characters and makes it
// the application title.
void ShortenTitle();
// While longer than 40 characters, drops the last blank and what follows it; a
// remainder over 40 characters without a blank is cut after its 40th character.
QString shortenTitle(const QString& title);

// Gives every control of the window that has no font of its own the window's font.
// A window opened over the skinned main window inherits its style sheet, and Qt
// then resets such controls to the application font.
void keepWindowFont(QWidget* window);

// The icon of every window, with the pictures of every size of the icon's files.
QIcon applicationIcon();

// Loads HAND-M.CUR beside the program as the window's custom pointer, if present;
// a file that is no cursor throws RuntimeFailure and leaves the window without one.
void loadHandCursor(QWidget* window);
// A Windows .cur (or .ico) file as a cursor, hotspot from the file; throws
// RuntimeFailure when it is no picture.
QCursor loadCursorFile(const QString& path);

// Pointer feedback: the hand (the window's custom pointer) over the given push
// buttons, the default pointer over the window's background and the given frames;
// never replaces a busy pointer.
void installPointerFeedback(QWidget* window, const QList<QWidget*>& buttons,
                            const QList<QWidget*>& restoreAreas);
void setBusyPointer(QWidget* window, bool busy);

// Return and Enter press the window's push buttons that have the focus, as Space does.
void pressButtonsOnReturn(QWidget* window);
bool isBusyPointer(const QWidget* window);
