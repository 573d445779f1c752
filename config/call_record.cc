#include "config/call_record.h"
