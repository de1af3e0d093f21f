# The two set-up commands: `make demo` and `make test`. Both install what is
# missing first (as root through apt-get; otherwise they print the line).
JOBS ?= $(shell nproc)
CMAKE ?= cmake

.PHONY: all deps build build-linux32 build-linux64 build-asan64 build-win32 \
	build-win64 test check demo bench fuzz clean

all: build

deps:
	@bash scripts/install-deps.sh

build: build-linux32 build-linux64 build-asan64 build-win32 build-win64

# linux32: the reference binary interface (-m32).
build/linux32/CMakeCache.txt:
	$(CMAKE) -S . -B build/linux32 -DCMAKE_TOOLCHAIN_FILE=cmake/linux32.cmake
build-linux32: deps build/linux32/CMakeCache.txt
	$(CMAKE) --build build/linux32 -j $(JOBS)

# linux64: the plain release build for 64-bit hosts, the one to install.
# A tree from before asan64 existed has a sanitizer build here: it is
# configured anew as the release build.
build/linux64/CMakeCache.txt:
	$(CMAKE) -S . -B build/linux64 -DCMAKE_BUILD_TYPE=Release
build-linux64: deps build/linux64/CMakeCache.txt
	@if grep -qx 'GF_SANITIZE:BOOL=ON' build/linux64/CMakeCache.txt; then \
	  $(CMAKE) -S . -B build/linux64 -DGF_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release; fi
	$(CMAKE) --build build/linux64 -j $(JOBS)

# asan64: the same 64-bit sources with ASan and UBSan, for the tests only
# (a program that loads this library needs the sanitizers' runtime).
build/asan64/CMakeCache.txt:
	$(CMAKE) -S . -B build/asan64 -DGF_SANITIZE=ON
build-asan64: deps build/asan64/CMakeCache.txt
	$(CMAKE) --build build/asan64 -j $(JOBS)

# win32: the reference DLL; win64: the DLL for 64-bit Windows hosts. Both
# are tested under wine.
build/win32/CMakeCache.txt:
	$(CMAKE) -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw32.cmake
build-win32: deps build/win32/CMakeCache.txt
	$(CMAKE) --build build/win32 -j $(JOBS)

build/win64/CMakeCache.txt:
	$(CMAKE) -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw64.cmake
build-win64: deps build/win64/CMakeCache.txt
	$(CMAKE) --build build/win64 -j $(JOBS)

# aarch64: the Linux library for 64-bit Arm, cross-built by clang and run
# under qemu-aarch64; a release build like linux64, whose digests its own
# must equal. Left out there: the wine tests (its Windows twin is the ARM64
# DLL), memcheck and ThreadSanitizer (neither runs Arm code under qemu),
# the install and package tests (their consumer is built by the machine's
# own compiler). winarm64: the DLL for ARM64 Windows, of which only the
# tables are checked here (nothing here runs it).
build/aarch64/CMakeCache.txt:
	$(CMAKE) -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64.cmake \
	  -DCMAKE_BUILD_TYPE=Release
build-aarch64: deps build/aarch64/CMakeCache.txt
	$(CMAKE) --build build/aarch64 -j $(JOBS)

build/winarm64/CMakeCache.txt:
	$(CMAKE) -S . -B build/winarm64 -DCMAKE_TOOLCHAIN_FILE=cmake/winarm64.cmake
build-winarm64: deps build/winarm64/CMakeCache.txt
	$(CMAKE) --build build/winarm64 -j $(JOBS)
.PHONY: build-aarch64 build-winarm64

test: build build-aarch64 build-winarm64
	cd build/linux32 && ctest --output-on-failure -j $(JOBS)
	cd build/linux64 && ctest --output-on-failure -j $(JOBS)
	cd build/asan64 && ctest --output-on-failure -j $(JOBS)
	cd build/win32 && ctest --output-on-failure -j $(JOBS)
	cd build/win64 && ctest --output-on-failure -j $(JOBS)
	cd build/aarch64 && ctest --output-on-failure -j $(JOBS)
	cd build/winarm64 && ctest --output-on-failure -j $(JOBS)

# The loop while working: one build (linux32, the reference interface), its
# GoogleTest programs, the corpus and regression replays and the other quick
# tests, in well under a minute on a built tree. Left out by label: memcheck
# (minutes under valgrind) and wine (they bring build/win32 up to date
# first, and fail when it is missing); make test runs them all.
# Then the library and its GoogleTest programs once more, built by clang
# (build/clang64), warnings as errors there too, and those programs run.
check: build-linux32 check-clang
	@echo "make check: linux32 without the memcheck and wine tests, and the unit tests built by clang (make test runs everything)"
	cd build/linux32 && ctest --output-on-failure -j $(JOBS) -LE 'memcheck|wine'

build/clang64/CMakeCache.txt:
	CC=clang CXX=clang++ $(CMAKE) -S . -B build/clang64
check-clang: deps build/clang64/CMakeCache.txt
	$(CMAKE) --build build/clang64 -j $(JOBS) --target gf_unit_tests
	cd build/clang64 && ctest --output-on-failure -j $(JOBS) -L unit
test: check-clang
.PHONY: check-clang

# The giffilter command's -j under ThreadSanitizer: the library, the command
# and the fixture writer of its test, built apart with -fsanitize=thread.
TSAN_FLAGS = -fsanitize=thread
build/linux64-tsan/CMakeCache.txt:
	$(CMAKE) -S . -B build/linux64-tsan -DCMAKE_C_FLAGS="$(TSAN_FLAGS)" \
	  -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(TSAN_FLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$(TSAN_FLAGS)" -DCMAKE_MODULE_LINKER_FLAGS="$(TSAN_FLAGS)"
test-tsan: deps build/linux64-tsan/CMakeCache.txt
	$(CMAKE) --build build/linux64-tsan -j $(JOBS) --target giffilter_cli gft_make_fixture
	cd build/linux64-tsan && ctest --output-on-failure -R giffilter_jobs
test: test-tsan
.PHONY: test-tsan

demo: build-linux32
	@bash scripts/demo.sh build/linux32

# make bench WUFFS=/path/to/wuffs-v0.3.c adds wuffs to both builds; without
# WUFFS they compare with giflib only.
BENCH_WUFFS = -DGIFFILTER_BENCH_WUFFS=$(abspath $(WUFFS))
bench: build-linux32 build-linux64
	$(CMAKE) -S . -B build/linux32 $(BENCH_WUFFS)
	$(CMAKE) --build build/linux32 -j $(JOBS)
	$(CMAKE) -S . -B build/linux64 $(BENCH_WUFFS)
	$(CMAKE) --build build/linux64 -j $(JOBS)
	@bash scripts/bench.sh

# The long libFuzzer run: make fuzz FUZZ_SECONDS=1800 FUZZ_JOBS=8 (clang's
# build in build/fuzz; new inputs in build/fuzz/corpus, crashes in
# build/fuzz/artifacts; see fuzz/README.md). FUZZ_M32=1 runs the 32-bit
# target in build/fuzz32 instead; FUZZ_STRICT=1 keeps every check on
# (GF_FUZZ_STRICT=1 and --strict, see fuzz/README.md).
fuzz: deps
	$(if $(FUZZ_STRICT),GF_FUZZ_STRICT=1) bash fuzz/run-libfuzzer.sh $(if $(FUZZ_M32),--m32 --build-dir build/fuzz32,--build-dir build/fuzz) \
	  $(if $(FUZZ_STRICT),--strict) \
	  --seconds $(or $(FUZZ_SECONDS),1800) --jobs $(or $(FUZZ_JOBS),8)

# make dist: the release packages in dist/, each with a .sha256 beside it,
# from build folders of their own (build/dist-NAME, without tests).
# DIST_TARGETS names the builds; for each, DIST_CMAKE_NAME is its
# configuration and DIST_KINDS_NAME the kinds of package made from it, one
# rule per kind in packaging/package.sh (zip: a Windows build's zip; tgz:
# a Linux tree to unpack anywhere; deb: libgiffilter0, libgiffilter-dev and
# giffilter). Every time in them is the last commit's (SOURCE_DATE_EPOCH).
# Each build is made a second time in another folder (build/dist-again-NAME)
# and packaged again: every package, and every file in it, must come out
# byte for byte the same (packaging/compare.sh). Then the packages are
# unpacked and used as an integrator would (package_test.sh), and their
# sums printed.
# DIST_NAME_NAME, where set, is the name the packages carry in place of
# the build's (linux-arm64 for aarch64).
DIST_TARGETS = win32 win64 linux64 aarch64 winarm64
DIST_CMAKE_win32 = -DCMAKE_TOOLCHAIN_FILE=cmake/mingw32.cmake
DIST_CMAKE_win64 = -DCMAKE_TOOLCHAIN_FILE=cmake/mingw64.cmake
DIST_CMAKE_linux64 = -DCMAKE_BUILD_TYPE=Release
DIST_CMAKE_aarch64 = -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64.cmake -DCMAKE_BUILD_TYPE=Release
DIST_CMAKE_winarm64 = -DCMAKE_TOOLCHAIN_FILE=cmake/winarm64.cmake
DIST_KINDS_win32 = zip
DIST_KINDS_win64 = zip
DIST_KINDS_linux64 = tgz deb
DIST_KINDS_aarch64 = tgz deb
DIST_KINDS_winarm64 = zip
DIST_NAME_aarch64 = linux-arm64
DIST_FLAGS = -DGF_TESTS=OFF
DIST_AGAIN = build/dist-again/packages
dist dist-%: export SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct)

# dist-build-NAME: build NAME in build/$(DIST_FOLDER), its packages into $(DIST_OUT).
dist-build-%:
	$(CMAKE) -S . -B build/$(DIST_FOLDER) $(DIST_CMAKE_$*) $(DIST_FLAGS)
	$(CMAKE) --build build/$(DIST_FOLDER) -j $(JOBS)
	$(foreach k,$(DIST_KINDS_$*),bash packaging/package.sh $(k) $(or $(DIST_NAME_$*),$*) build/$(DIST_FOLDER) $(DIST_OUT) &&) true

dist: deps
	rm -rf dist $(DIST_AGAIN)
	@set -e; for t in $(DIST_TARGETS); do \
	  $(MAKE) --no-print-directory dist-build-$$t DIST_FOLDER=dist-$$t DIST_OUT=dist; \
	  $(MAKE) --no-print-directory dist-build-$$t DIST_FOLDER=dist-again-$$t DIST_OUT=$(DIST_AGAIN); \
	done
	bash packaging/compare.sh dist $(DIST_AGAIN)
	GIFFILTER=unused GFT_WORK=$(CURDIR)/build/dist-test GFT_CORPUS=$(CURDIR)/tests/corpus \
	  bash tools/giffilter/tests/package_test.sh check $(CURDIR)/tools/giffilter/tests/consumer \
	  $(CURDIR)/dist/*.zip $(CURDIR)/dist/*.tar.gz $(CURDIR)/dist/*.deb
	@cd dist && cat *.sha256
.PHONY: dist

clean:
	rm -rf build
