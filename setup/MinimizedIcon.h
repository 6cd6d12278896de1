// Painting of a dialog's icon while the dialog is minimised, shared by the help and
// the progress dialog so both centre it the same way.
#pragma once

#include "stdafx.h"

void PaintMinimizedIcon(CWnd *pWnd, HICON hIcon);
