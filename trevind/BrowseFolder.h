#pragma once
// The folder picker of the Add Files and Item Property dialogs.

#include <QString>

class QWidget;

// The start folder of the last call.
extern QString gBrowseInitialFolder;

// Shows the folder chooser modally over Owner, opened at InitialFolder when
// one is given, and returns the chosen folder's path (without a trailing '/',
// except for the root "/"), or an empty text when the user cancels or the
// choice is no local folder. Main thread only.
QString BrowseForFolder(QWidget *Owner, const QString &Title, const QString &InitialFolder);
