# Sourced by the scripts. default_jobs prints how many compilers to run at
# once: one per core, but no more than the available memory holds at
# CORVANE_MB_PER_JOB megabytes each (default 1536: the largest unit or link
# takes about 1.2 GB, most units under 0.5 GB).
default_jobs() {
  local cores avail_kb by_memory
  cores=$(nproc)
  avail_kb=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
  by_memory=$((avail_kb / (${CORVANE_MB_PER_JOB:-1536} * 1024)))
  ((by_memory >= 1)) || by_memory=1
  echo $((cores < by_memory ? cores : by_memory))
}
