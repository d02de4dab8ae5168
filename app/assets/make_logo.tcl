# Draws the updater's logo and writes it as a GIF: a disc in the project's
# colour with a white ring and a white "T", 256 x 256 pixels, transparent
# outside the disc. The committed quenlo_logo_round_256.gif was made with
#
#     xvfb-run -a wish app/assets/make_logo.tcl app/assets/quenlo_logo_round_256.gif
#
# (Tk's photo images need a display, even though nothing is shown.)
set out [lindex $argv 0]
set size 256
set centre 127.5
set logo [image create photo -width $size -height $size]
for {set y 0} {$y < $size} {incr y} {
    set row {}
    set alpha {}
    for {set x 0} {$x < $size} {incr x} {
        set r [expr {hypot($x - $centre, $y - $centre)}]
        set inT [expr {($y >= 70 && $y < 100 && $x >= 68 && $x < 188) ||
                       ($y >= 100 && $y < 196 && $x >= 113 && $x < 143)}]
        if {$r > 127} {
            lappend row #000000
            lappend alpha 0
        } elseif {$r > 112 && $r <= 120} {
            lappend row #ffffff
            lappend alpha 1
        } elseif {$inT} {
            lappend row #ffffff
            lappend alpha 1
        } else {
            lappend row #37abc8
            lappend alpha 1
        }
    }
    $logo put [list $row] -to 0 $y
    for {set x 0} {$x < $size} {incr x} {
        if {![lindex $alpha $x]} { $logo transparency set $x $y 1 }
    }
}
$logo write $out -format gif
exit 0
