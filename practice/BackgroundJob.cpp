/*
 * Drops the calling thread alone to nice 19, since Linux keeps nice values per thread id.
 */
#include "practice/BackgroundJob.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velnoria::practice::detail {

void SetJobPriority(JobPriority priority) {
    if (priority != JobPriority::Lowest) return;
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
}

}  // namespace velnoria::practice::detail
