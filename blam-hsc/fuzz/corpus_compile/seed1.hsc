(global short g 1)
(script startup s (cond (true (sleep g)) (false 2)) (print "x") foo 2.5)
