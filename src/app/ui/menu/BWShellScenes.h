// The scenes of the shell in the storyboard: "rootController" (the side panel),
// "leftNavigateController" (the menu) and "navigationController" (the centre stack, whose
// first screen is scene "disclaimerController" when it exists, else "mainController"), and the
// menu's transitions; and the interface files "BWNoDataView", "BWUserInfoView" (with its tablet
// variant) and "BWUsernameEditView". The screens of later work register their own scenes beside
// these.
#pragma once

void BWRegisterShellScenes();
