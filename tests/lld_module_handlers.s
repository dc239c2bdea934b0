# The exception handler of lld_module.c, registered for the image's SafeSEH
# table. lld writes the table only when every object declares itself
# SafeSEH-compatible (@feat.00 bit 0), as the compiler does for its own.
# (Written from C, .safeseh leaves the compiler's code in .sxdata.)
	.def @feat.00
	.scl 3
	.type 0
	.endef
	.globl @feat.00
	.set @feat.00, 1
	.safeseh _Handler@16
