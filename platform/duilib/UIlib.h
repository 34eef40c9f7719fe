#pragma once
// The window toolkit: everything a window of the client includes.

#include "platform/duilib/DuiExport.h"
#include "platform/duilib/UIBase.h"
#include "platform/duilib/UICommonControls.h"
#include "platform/duilib/UIContainer.h"
#include "platform/duilib/UIControl.h"
#include "platform/duilib/UIDlgBuilder.h"
#include "platform/duilib/UIList.h"
#include "platform/duilib/UIManager.h"
#include "platform/duilib/UIMenu.h"
#include "platform/duilib/UIResourceManager.h"
#include "platform/duilib/WinImplBase.h"
