#!/usr/bin/env bash
# The test command: installs what is missing, builds the test flavour (clang, ASan + UBSan) and the
# release flavour (gcc, the shipped bundle; warnings are errors in both), and runs every test
# inside a private network namespace with only loopback up, with /tmp, /var/tmp and /dev/shm of its
# own (scripts/private_tmp.sh) and its own Xvfb; the journey suite
# (tests/extra/journeys.sh) drives the release bundle.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
start=$(date +%s)
bash scripts/install_deps.sh
# The namespaces the tests run in, tried before the builds: a checkout or a machine they cannot
# work in (user namespaces refused, no /var/tmp, a checkout in /dev/shm) stops here, with what to do.
bash scripts/in_netns.sh bash scripts/private_tmp.sh true
bash scripts/build.sh test
# The bundle that ships, from the other compiler: a fault (or warning) only gcc finds fails here too.
bash scripts/build.sh release
# The room's threads under ThreadSanitizer: a small build of the room and its suite only.
bash scripts/build.sh tsan
echo "test: builds done after $(( $(date +%s) - start ))s"
# Downloads need the network, which the namespace below does not have.
bash tests/extra/uinput_vm/prepare_kernel.sh || echo "test: the uinput VM kernel could not be prepared"
bash scripts/in_netns.sh bash scripts/private_tmp.sh bash scripts/with_xvfb.sh bash scripts/run_tests.sh "$root/build/test"
