# The two commands that do all the set-up: `make demo` and `make test`.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
CTEST_ARGS ?=
FUZZ_SEKUNDEN ?= 60

.PHONY: install build bau-test test test-unit bench soak demo fuzz asan tsan paket clean

# What each command installs: scripts/installiere.sh bau|paket|demo|test (lists in scripts/pakete/).
install:
	@scripts/installiere.sh test

# The program and its tools; the tests and benchmarks too where their packages are installed.
build:
	@scripts/installiere.sh bau
	cmake --preset release -DTANDRIL_WERROR=ON >/dev/null
	cmake --build --preset release -j $(JOBS)

bau-test:
	@scripts/installiere.sh test
	cmake --preset release -DTANDRIL_WERROR=ON -DTANDRIL_TESTS=ON -DTANDRIL_BENCH=ON >/dev/null
	cmake --build --preset release -j $(JOBS)

test: bau-test
	cd build/release && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

test-unit: bau-test
	cd build/release && ctest --output-on-failure -j $(JOBS) -L unit

bench: bau-test
	scripts/bench.sh

# The soak run: one 10-minute session (TANDRIL_DAUERLAUF_SEKUNDEN=N for another length) in a network
# namespace of its own; its last lines are the figures and the verdict, its exit code 1 when a goal is missed.
soak: bau-test
	TANDRIL_BAU="$(CURDIR)/build/release" TANDRIL_QUELLE="$(CURDIR)" scripts/netz.sh build/release/tests/dauerlauf/tandril-dauerlauf

# Only what the demo runs is installed and built: the program, the development service, the technician.
demo:
	@scripts/installiere.sh demo
	cmake --preset release -DTANDRIL_WERROR=ON >/dev/null
	cmake --build --preset release -j $(JOBS) --target tandril tandril-dienst tandril-techniker
	scripts/demo.sh

# The Debian package for Linux customers: build/release/paket/velkor-tandril_<version>_amd64.deb
paket:
	@scripts/installiere.sh paket
	cmake --preset release -DTANDRIL_WERROR=ON >/dev/null
	cmake --build build/release --target paket

# Every fuzz target for FUZZ_SEKUNDEN seconds, in a build where every package is instrumented.
fuzz: install
	cmake --preset fuzz -DTANDRIL_WERROR=ON >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target fuzz_alle
	fuzz/lauf.sh build/fuzz/fuzz $(FUZZ_SEKUNDEN)

asan: install
	cmake --preset asan -DTANDRIL_WERROR=ON -DTANDRIL_TESTS=ON >/dev/null
	cmake --build --preset asan -j $(JOBS)
	cd build/asan && ctest --output-on-failure -j $(JOBS) -L 'unit|e2e'

tsan: install
	cmake --preset tsan -DTANDRIL_WERROR=ON -DTANDRIL_TESTS=ON >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	cd build/tsan && ctest --output-on-failure -j $(JOBS) -L 'unit|e2e'

clean:
	rm -rf build
