# What the DLL's load configuration points at beyond the stack cookie
# (module/stack_cookie.cpp), for lld to build its tables from. Assembled by
# clang for i686-w64-mingw32 into the shipped DLL only.

# Every object of the DLL says it is SafeSEH-compatible, this one too: lld
# then writes the table of handlers from the objects' .sxdata, and refuses to
# link an object without the mark.
	.def	@feat.00
	.scl	3
	.type	0
	.endef
	.globl	@feat.00
	.set	@feat.00, 1

# Control Flow Guard: each indirect call of the module's code (-mguard=cf)
# first calls the function that ___guard_check_icall_fptr points at, with the
# target in ECX. The loader of a process that enforces the guard points it
# at its own check, which ends the process for a target that no image lists
# as valid; elsewhere it stays at this one, which lets every target pass.
# The check must keep every register but EAX and EDX: a bare return does.
# The pointer is read-only (.00cfg, merged into .rdata): the loader alone
# changes it.
	.text
	.p2align	4
	.globl	_brisa_guard_check_nop
_brisa_guard_check_nop:
	ret

	.section	.00cfg,"dr"
	.p2align	2
	.globl	___guard_check_icall_fptr
___guard_check_icall_fptr:
	.long	_brisa_guard_check_nop

# The SafeSEH table: every handler the module puts on the FS:[0] chain
# (base/host_exception.h). The compiler registers none of them itself, since
# it does not know they are handlers; one left out here makes Windows end the
# host at the first exception that passes the module's frame.
	.safeseh	_brisa_seh_unwind_handler@16
	.safeseh	_brisa_seh_catch_host_exception@16
# (Last in the file: clang 19 assembles what follows a .safeseh into .sxdata,
# whatever section a directive names.)
