# Quintar: the two everyday commands are `make run` and `make test`.
# Both install missing Debian packages first (scripts/install-deps, sudo when not root).

JOBS ?= $(shell nproc)
# e2e tests spend most of their time waiting on the service (each start alone takes 3 s); run
# more of them than cores: two a core and two more. The release build's tests wait more than
# the sanitizer and Wine builds' (6 at once keep 2 cores two fifths busy, where those keep
# them two thirds busy or more): make test runs 6 a core up to 12, and never fewer than the
# others. TEST_JOBS given sets both.
ifeq ($(origin TEST_JOBS),undefined)
  TEST_JOBS := $(shell echo $$(( $(JOBS) * 2 + 2 )))
  RELEASE_TEST_JOBS := $(shell j=$(JOBS); echo $$(( j * 6 < 12 ? j * 6 : (j * 2 + 2 > 12 ? j * 2 + 2 : 12) )))
else
  RELEASE_TEST_JOBS := $(TEST_JOBS)
endif

.PHONY: deps build run install package test test-asan test-tsan fuzz soak bench clean \
        windows test-windows

deps:
	@scripts/install-deps

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

# Runs the service in the foreground from its service folder (build/bin). Ctrl-C stops it.
run: build
	@port=$$(sed -n '/^\[Quintar\]/,/^\[/s/^PORT=//p' build/bin/config.ini | head -1); \
	 echo "Quintar: ws://127.0.0.1:$${port:-6080}/  (console: http://127.0.0.1:$${port:-6080}/)"; \
	 echo "Quintar: service folder $(CURDIR)/build/bin; stop with Ctrl-C or build/bin/quintar-stop"
	cd build/bin && ./quintar

# Installs the service for the current user, or upgrades the installed copy (keeping its
# settings and files): ${XDG_DATA_HOME:-~/.local/share}/quintar, started at once and with
# every desktop session. The same install.sh as in the package, from the staged package
# layout in build/package. For one site: make install INSTALL_ARGS='--allowed-origins "https://app.example"'
install: build
	rm -rf build/package
	cmake --install build --prefix build/package >/dev/null
	build/package/install.sh $(INSTALL_ARGS)

# The packages for users, all in build/packages/: the Linux archive
# quintar-<version>-linux-<arch>.tar.gz (CPack: the service folder quintar/ and install.sh /
# uninstall.sh), and from the 32-bit Windows build (build-windows-x86, as make windows makes
# it) the installer quintar-<version>-setup-x86.exe (NSIS), the per-user MSI package
# quintar-<version>-windows-x86.msi (wixl) and the portable zip
# quintar-<version>-windows-x86.zip, and the page client's npm package quintar-<version>.tgz
# (npm pack of build/npm, which the build stages from web/). Like make windows, it installs
# the Windows tool set.
package: build
	rm -rf build/packages
	cpack --config build/CPackConfig.cmake -B build/packages >/dev/null
	rm -rf build/packages/_CPack_Packages
	npm pack --pack-destination build/packages --loglevel=error "$(CURDIR)/build/npm" >/dev/null
	@scripts/install-windows-deps i686
	cmake --preset windows-x86 >/dev/null
	cmake --build --preset windows-x86 -j $(JOBS) --target installer
	cp build-windows-x86/packages/quintar-* build/packages/
	@ls -1 build/packages/*

# Builds everything and runs every test: unit, e2e, desktop (Xvfb, PulseAudio), web, browser.
test: build
	@scripts/prepare-tests
	ctest --preset release -j $(RELEASE_TEST_JOBS)

# The unit and e2e tests again in an AddressSanitizer + UndefinedBehaviorSanitizer build.
test-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	@scripts/prepare-tests
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --preset asan -j $(TEST_JOBS) -L 'unit|e2e|desktop'

# The threaded parts' unit tests (WebSocket library, pen manager, dispatcher hand-off,
# platform threads and queues) under ThreadSanitizer; any report fails. GCC's -Wtsan is off in
# the preset: it only says that TSan does not model the fences inside Boost.Asio.
TSAN_UNITS := unit_vantor unit_pen unit_core unit_platform
test-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target $(TSAN_UNITS)
	@set -e; for t in $(TSAN_UNITS); do \
	  program=$$(find build-tsan/tests -name $$t -type f -perm -u+x | head -1); \
	  echo "test-tsan: $$program"; \
	  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" \
	    $$program --gtest_brief=1; done

# Every libFuzzer target for FUZZ_SECONDS (default 60) each on its committed corpus, as many
# targets at once as there are cores (clang 14, ASan + UBSan; tests/fuzz/run.sh).
fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	tests/fuzz/run.sh build-fuzz

# Soak and fault tests against the real service (tests/soak, label soak; a few minutes).
soak: build
	ctest --preset release -C soak -L soak -j $(JOBS)

# Round trips, fan-out, idle cost, pen relay, clipboard and files against their baselines;
# prints one table and writes BENCHMARKS.md (scripts/bench).
bench: build
	scripts/bench --no-build

# The Windows service folders build-windows-x86/bin (32-bit, the pen vendors' DLLs are 32-bit)
# and build-windows-x64/bin, cross-built with MinGW-w64. Only these targets install the
# Windows tool set (scripts/install-windows-deps: compilers, Wine, OpenSSL built once into
# ~/.cache/quintar); make run and make test never do.
windows: deps
	@scripts/install-windows-deps i686 x86_64
	cmake --preset windows-x86 >/dev/null
	cmake --build --preset windows-x86 -j $(JOBS)
	cmake --preset windows-x64 >/dev/null
	cmake --build --preset windows-x64 -j $(JOBS)

# The 32-bit build's tests under Wine, in the build folder's own Wine prefix
# (scripts/wine-env): its server is started before ctest and stopped after.
test-windows: deps
	@scripts/install-windows-deps i686
	cmake --preset windows-x86 >/dev/null
	cmake --build --preset windows-x86 -j $(JOBS)
	@scripts/wine-env build-windows-x86 --start
	@status=0; ctest --preset windows-x86 -j $(TEST_JOBS) || status=$$?; \
	 scripts/wine-env build-windows-x86 --stop; exit $$status

clean:
	rm -rf build build-debug build-asan build-tsan build-fuzz build-windows-x86 build-windows-x64
