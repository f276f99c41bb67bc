#!/usr/bin/env bash
# A file whose name is removed while it is open stays whole until it is
# closed, across the syncs of its folder, as temporary files made this way
# need: writes, reads, fstat, ftruncate and lseek keep working through the
# descriptor. Once in a directory made since the folder last synced, whose
# sync moves it on from the pointer the removed file last knew, and once in
# a directory synced before; on memory and on disk servers.
set -u
bin=$1
source "$(dirname "$0")/mount_test_lib.sh"
mount_test_begin unlinked-open

# work_on_removed DIR: opens DIR/t, removes its name and works on the
# descriptor through two syncs of the folder (fsync of the descriptor).
work_on_removed() {
  python3 - "$1" <<'EOF'
import os, sys

at = sys.argv[1]
name = os.path.join(at, "t")
fd = os.open(name, os.O_CREAT | os.O_EXCL | os.O_RDWR, 0o644)
os.unlink(name)
mib = 1 << 20
data = bytearray()

def check(what):
    size = os.fstat(fd).st_size
    if size != len(data):
        sys.exit(f"{what}: fstat gives size {size}, not {len(data)}")
    got = bytearray()
    while len(got) < len(data):
        part = os.pread(fd, mib, len(got))
        if not part:
            break
        got += part
    if got != data:
        sys.exit(f"{what}: reads {len(got)} bytes that differ from the {len(data)} written")
    if data and os.lseek(fd, 0, os.SEEK_DATA) != 0:
        sys.exit(f"{what}: lseek(SEEK_DATA) does not find the data at 0")

def write(count):
    for _ in range(count):
        chunk = bytes((len(data) // 4096 + i) % 251 for i in range(4096)) * (mib // 4096)
        os.pwrite(fd, chunk, len(data))
        data.extend(chunk)

write(3)
check("before the sync")
os.fsync(fd)
check("after the sync")
write(2)
os.fsync(fd)
check("after writing on past the sync")
os.ftruncate(fd, mib + 5)
del data[mib + 5:]
check("after ftruncate")
os.fsync(fd)
check("after the sync of the ftruncate")
os.close(fd)
if os.path.exists(name):
    sys.exit("the removed name is back")
EOF
}

for servers_name in memory disk; do
  if [ "$servers_name" = memory ]; then servers=("${memory_servers[@]}"); else servers=("${disk_servers[@]}"); fi
  mount_drive
  folder=$dir/private/u1
  mkdir "$folder/old" || fail "mkdir old"
  echo anchor | dd of="$folder/old/anchor" conv=fsync status=none || fail "syncing old/anchor"
  mkdir "$folder/new" || fail "mkdir new"
  for at in new old; do
    out=$(work_on_removed "$folder/$at" 2>&1) || fail "$servers_name servers, $at directory: $out"
    listing=$(ls -A "$folder/$at" | tr '\n' ' ')
    [ "$listing" = "$([ $at = old ] && echo 'anchor ')" ] || fail "$servers_name servers, $at directory holds: $listing"
  done
  unmount_by_file
  expect_state_checked
done
echo ok
