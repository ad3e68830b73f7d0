// Must not build: the frame makes the window and hands the panel what it
// needs; its records lie above the panel, out of its reach.
#include "app/frame.h"
#include "engine/player.h"
#include "ui/menus.h"
#include "ui/paint.h"
#include "ui/panel.h"
#include "ui/status.h"
