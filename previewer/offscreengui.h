#pragma once

// MLT's Qt module refuses its producers (stills, text) unless the process
// has a display or already holds a Qt GUI application object. The engine
// runs headless, so without DISPLAY and WAYLAND_DISPLAY it gives the process
// one on Qt's offscreen platform; with a display it leaves the module to
// make its own. It is a widgets application, as the module's own would be:
// the title producer draws through a graphics scene, which needs one.
// Called before the first MLT start; the object lives until the process ends.
void provideOffscreenGuiWhenHeadless();
