// Everything of the platform that vereroz calls, in one include.
#pragma once
#include "ads.h"
#include "kernel.h"
#include "mpr.h"
#include "netapi.h"
#include "security.h"
#include "types.h"
#include "winsock.h"
