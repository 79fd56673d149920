// Every screen of the application registers its scene (and its interface files) with the
// storyboard here, once, before the window is built. A screen that is registered can be
// reached: the shell and the other screens find it by its scene name, and the side menu
// shows the entries whose scenes exist.
#pragma once

// Registers the scenes of every screen below src/app/screens. Idempotent.
void BWRegisterScreens();
