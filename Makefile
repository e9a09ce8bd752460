# The README's two commands are `make run` and `make test`; both set up a fresh Debian machine first.
SHELL := /bin/bash
ROOT := $(abspath .)
PAGE := $(ROOT)/build/page/zelk-bot.html
JOBS ?= $(shell nproc)
CMAKE_TYPE ?= Release

.PHONY: all setup page host win test run bench fuzz clean

all: page host win

setup:
	@tools/setup

page: setup
	@node tools/build-page.mjs

host: page
	@cmake -S host -B build/host -DCMAKE_BUILD_TYPE=$(CMAKE_TYPE) -DPAGE_HTML=$(PAGE) >/dev/null
	@cmake --build build/host -j $(JOBS)

win: page
	@cmake -S host -B build/win -DCMAKE_BUILD_TYPE=$(CMAKE_TYPE) -DPAGE_HTML=$(PAGE) \
	  -DCMAKE_TOOLCHAIN_FILE=$(ROOT)/host/cmake/mingw-w64.cmake >/dev/null
	@cmake --build build/win -j $(JOBS)

test: all
	@node tools/run-tests.mjs

run: all
	@build/host/radazav

bench: all
	@for b in bench/*.bench.mjs; do [ -e "$$b" ] && node "$$b"; done; \
	 for b in bench/*.sh; do [ -e "$$b" ] && bash "$$b"; done; true

# Executions per fuzzer.
FUZZ_RUNS ?= 10000000

fuzz: setup
	@cmake -S host -B build/fuzz -DCMAKE_BUILD_TYPE=Release -DPAGE_HTML=$(PAGE) -DZELK_FUZZ=ON \
	  -DZELK_FUZZ_RUNS=$(FUZZ_RUNS) -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target fuzz

clean:
	rm -rf build
