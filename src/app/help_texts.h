// The fixed usage and examples texts.

#ifndef VARNOSK_APP_HELP_TEXTS_H_
#define VARNOSK_APP_HELP_TEXTS_H_

#include "platform/platform.h"

namespace varnosk {

// Prints the usage text: the grammar, the options and the modifiers.
void ShowHelp(Platform& platform);

// Prints "varnosk VERSION", the version of the project the program was
// built from.
void ShowVersion(Platform& platform);

// Prints what --help shows after the usage text: the picture options, the
// long options, the exit status and its lines, and where the manual is.
void ShowLongHelp(Platform& platform);

// Prints the explained examples.
void ShowExamples(Platform& platform);

}  // namespace varnosk

#endif  // VARNOSK_APP_HELP_TEXTS_H_
