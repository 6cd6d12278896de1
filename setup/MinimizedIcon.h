// Painting of a dialog's icon while the dialog is minimised, shared by both dialogs.
#pragma once

#include "stdafx.h"

void PaintMinimizedIcon(CWnd *pWnd, HICON hIcon);
