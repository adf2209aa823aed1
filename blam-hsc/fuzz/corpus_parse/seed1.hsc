(script static void (f (short a) (ai b))
	(sleep 30) ;c
	(print "x;y")
)
;* block *;
(global short g 5)
