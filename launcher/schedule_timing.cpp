// The schedule timing methods only the launcher uses.
#include "core/backup_set_schedule.h"
