#pragma once
// Everything the frame composer draws with.
#include "view/blend.h"
#include "view/card.h"
#include "view/colors.h"
#include "view/fonts.h"
#include "view/log_panel.h"
#include "view/scores.h"
#include "view/shapes.h"
#include "view/status.h"
#include "view/table.h"
#include "view/text.h"
#include "view/window_size.h"
